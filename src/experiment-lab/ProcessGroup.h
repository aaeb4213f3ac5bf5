#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace tollin {

// The fields of /proc/<pid>/stat that the lab reads.
struct ProcessStat {
    char state = '?';             // 'Z' for a zombie
    pid_t group = 0;              // process group id
    pid_t session = 0;            // session id
    std::uint64_t cpuTicks = 0;   // user plus system time, in clock ticks
    std::uint64_t startTicks = 0; // when the process started, in clock ticks after boot
};

// Reads a /proc/<pid>/stat file; none when it cannot be read or parsed.
std::optional<ProcessStat> readProcessStat(const std::filesystem::path& file);

// The process group that a run's command leads, recorded with what tells it apart from a later
// group that happens to get the same id: a stored pid alone may name an unrelated process once
// the run's supervisor is gone and the command has ended.
struct ProcessGroup {
    pid_t id = 0;                  // the leader's pid, which is the group's id
    pid_t session = 0;             // the session the group belongs to
    std::uint64_t leaderStart = 0; // the leader's start time, in clock ticks after boot

    // The file in a run folder that holds the group of the run's command.
    static constexpr const char* kFileName = "process-group";

    // The group that the given process leads, read while it exists (a zombie still counts).
    static std::optional<ProcessGroup> ofLeader(pid_t pid,
                                                const std::filesystem::path& root = "/");
    // The group recorded in a file written by `write`; none when it is missing, malformed or
    // larger than a group.
    static std::optional<ProcessGroup> read(const std::filesystem::path& file);
    // Throws std::filesystem::filesystem_error.
    void write(const std::filesystem::path& file) const;

    // Whether this group still exists as recorded: its leader is there with the recorded start
    // time, or the leader has gone and processes of the group and session live on (the id cannot
    // pass to a new group while they do).
    bool isCurrent(const std::filesystem::path& root = "/") const;
    // Whether any process of the group that is not a zombie is left.
    bool hasLiveMembers(const std::filesystem::path& root = "/") const;

    // Sends SIGTERM to the group while it is current, and SIGKILL when some of it outlives the
    // grace. Returns once nothing of the group lives, or `kKillSettle` after the SIGKILL.
    void stop(std::chrono::milliseconds grace) const;
    static constexpr std::chrono::milliseconds kKillSettle{2000};

    bool operator==(const ProcessGroup&) const = default;
};

// Ends the processes of the caller's session other than the caller, as ProcessGroup::stop ends a
// group, when the caller leads the session; does nothing otherwise. A run's supervisor leads a
// session of its own, so that it holds what the command started in process groups of their own.
void stopOwnSession(std::chrono::milliseconds grace);

} // namespace tollin
