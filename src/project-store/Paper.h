#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace tollin {

// One paper's bibliographic record, as the search service describes it.
struct Paper {
    std::string id; // the bare identifier at the search service
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::int64_t> year;
    std::optional<std::string> venue;
    std::int64_t citations = 0;
    std::optional<std::string> doi;
    std::string url;
    std::optional<std::string> pdfURL;
    std::optional<std::string> abstract;

    bool operator==(const Paper&) const = default;
};

// A citation as the readers of a project see it; `paper` is the copy stored with the citation.
struct Citation {
    std::string experimentID;
    Paper paper;
    std::string reason;
    double createdAt = 0;

    bool operator==(const Citation&) const = default;
};

// An experiment that cites a given paper.
struct CitingExperiment {
    std::string experimentID;
    std::string projectID;
    std::optional<std::string> conversationID;
    std::string title;
    std::string reason;

    bool operator==(const CitingExperiment&) const = default;
};

// The Paper JSON: a compact object whose absent optional fields are left out (never null).
std::string paperJSON(const Paper& paper);
// The paper of a Paper JSON text, or none when the text is unreadable.
std::optional<Paper> paperFromJSON(std::string_view text);

} // namespace tollin
