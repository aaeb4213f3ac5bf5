#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Cancellation.h"

namespace tollin {

// The example projects a person can start from: one gzip-compressed tar archive whose top folder
// holds one folder per template.
namespace Templates {

// A failure to show the person, as a whole sentence.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    bool operator==(const Failure& other) const { return message() == other.message(); }
};

// TOLLIN_TEMPLATES_ARCHIVE when set (an address with a scheme, else a file path), else the
// public address of the templates archive.
std::string archiveURL();

// Unpacks the files of template `name` directly into `folder`. A downloaded archive is removed
// afterwards; a local one is read where it lies. Only entries exactly at <top>/<name>/... are
// unpacked, and none may leave the folder (no absolute paths, no "..", no writing through links).
// Throws Failure, the download's HTTPTransferError, or CancelledError. Blocks its thread.
void install(const std::string& name, const std::filesystem::path& folder,
             const std::string& archiveURL, const CancelToken& cancel = {});

} // namespace Templates

} // namespace tollin
