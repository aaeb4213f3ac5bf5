#pragma once

#include "Cancellation.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace tollin {

// Whether the PDF engine opens a file, tried in a process of its own before the reader opens it
// in this one. A downloaded file is anyone's to write, and the engine can spin for ever on some
// broken files (a page tree that holds itself): that must stop a child, not the application,
// whose engine calls all wait on one lock.
enum class PDFCheck { opens, doesNotOpen, cancelled };

// How long the child may take: far more than any real paper needs to open.
inline constexpr std::chrono::milliseconds kPDFCheckLimit{20'000};

// Runs the checker on the file and waits for it, at most `limit`, or until the token is
// cancelled; a child still running then is killed. A checker that cannot start, ends by a
// signal, fails, or runs out of time gives doesNotOpen.
PDFCheck checkPDF(const std::filesystem::path& checker, const std::filesystem::path& file,
                  const CancelToken& cancel = {}, std::chrono::milliseconds limit = kPDFCheckLimit);

// The checker the application is built and installed with: "tollin-pdf-check" beside the
// running executable, when it is there and can be run.
std::optional<std::filesystem::path> pdfCheckerBesideExecutable();

} // namespace tollin
