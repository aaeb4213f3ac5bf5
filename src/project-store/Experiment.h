#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tollin {

// One node of a project's experiment tree.
struct Experiment {
    std::string id;
    std::string projectID;
    std::optional<std::string> parentID; // none for a baseline
    std::string slug;
    std::string branch;
    std::string title;
    std::string notes;
    std::string runCommand;
    bool archived = false;
    std::optional<std::string> conversationID;
    double createdAt = 0;

    bool isBaseline() const { return !parentID.has_value(); }
    bool operator==(const Experiment&) const = default;
};

// One execution of a node's run command.
struct Run {
    enum class Status { queued, running, succeeded, failed, cancelled };

    std::string id;
    std::string experimentID;
    std::string projectID;
    std::int64_t number = 0;
    Status status = Status::queued;
    std::string commit;
    std::string command;
    std::filesystem::path directory; // the run folder
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> exitCode;
    std::optional<std::string> result;
    bool cancelRequested = false;
    double createdAt = 0;
    std::optional<double> endedAt;

    std::filesystem::path logURL() const { return directory / "log"; }
    std::filesystem::path resultURL() const { return directory / "result.json"; }
    std::filesystem::path telemetryURL() const { return directory / "telemetry.jsonl"; }
    std::filesystem::path sourceURL() const { return directory / "src"; }
    bool hasResult() const { return result.has_value(); }

    bool operator==(const Run&) const = default;
};

// The stored text of a status ("queued", "running", ...), and back; the reading compares the
// whole text exactly, case included.
std::string_view statusText(Run::Status status);
std::optional<Run::Status> runStatusFromText(std::string_view text);
inline bool isFinished(Run::Status status)
{
    return status == Run::Status::succeeded || status == Run::Status::failed ||
           status == Run::Status::cancelled;
}

// An experiment that should exist does not. Prints as notFound("<ID>").
class ExperimentStoreError : public std::exception {
public:
    static ExperimentStoreError notFound(std::string id) { return ExperimentStoreError(std::move(id)); }

    const std::string& id() const { return m_id; }
    const char* what() const noexcept override { return m_text.c_str(); }
    bool operator==(const ExperimentStoreError& other) const { return m_id == other.m_id; }

private:
    explicit ExperimentStoreError(std::string id)
        : m_id(std::move(id)), m_text("notFound(\"" + m_id + "\")")
    {
    }

    std::string m_id;
    std::string m_text;
};

} // namespace tollin
