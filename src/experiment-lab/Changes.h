#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// What a node changed since the merge base of what it is compared with and its tip: the
// worktree as it is now, or the commit of its last run with a result once it is frozen.
struct Changes {
    enum class Kind { added, deleted, modified, renamed, copied };

    struct Line {
        enum class Kind { context, added, removed };

        Kind kind = Kind::context;
        std::string text;                 // without the leading marker
        std::optional<std::int64_t> old;  // number in the old file; none for an added line
        std::optional<std::int64_t> new_; // number in the new file; none for a removed line

        bool operator==(const Line&) const = default;
    };

    struct Hunk {
        std::int64_t oldStart = 0;
        std::int64_t newStart = 0;
        std::string heading; // what follows the second "@@" and one space; may be empty
        std::vector<Line> lines;

        bool operator==(const Hunk&) const = default;
    };

    struct File {
        enum class Shown {
            lines,    // the hunks are given
            binary,   // git gave no line counts
            tooLarge, // left out by the line budgets
        };

        std::string path;                   // after the change; a deletion's deleted path
        std::optional<std::string> oldPath; // only for a rename or a copy
        Kind kind = Kind::modified;
        std::optional<std::int64_t> added;   // none for a binary file
        std::optional<std::int64_t> removed; // none for a binary file
        Shown shown = Shown::lines;
        std::vector<Hunk> hunks; // empty unless shown is lines

        bool operator==(const File&) const = default;
    };

    std::string base;        // the merge base, a full hash
    std::string against;     // the parent's branch, the repository's branch, a short hash or "HEAD"
    bool frozen = false;     // the changes end at the commit of the node's last run with a result
    std::vector<File> files; // in git's order

    // The sums of the files' counts; an absent count adds nothing.
    std::int64_t added() const;
    std::int64_t removed() const;

    bool operator==(const Changes&) const = default;
};

// "added", "deleted", "modified", "renamed" or "copied".
std::string_view kindText(Changes::Kind kind);

} // namespace tollin
