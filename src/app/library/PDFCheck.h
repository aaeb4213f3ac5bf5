#pragma once

#include "Cancellation.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace tollin {

// Whether the PDF engine opens a file and reads each of its pages, tried in a process of its own
// before the reader opens it in this one. A downloaded file is anyone's to write, and the engine
// can spin for ever or for ages on some broken files (a page tree that holds itself, a form that
// draws itself twice): that must stop a child, not the application, whose engine calls all wait
// on one lock.
enum class PDFCheck { opens, doesNotOpen, cancelled };

// How long the child may take to open the file, and then to read each page: far more than a real
// paper needs for any of them.
inline constexpr std::chrono::milliseconds kPDFCheckLimit{20'000};

// Runs the checker on the file and waits for it, until it takes longer than `limit` for one step
// or the token is cancelled; a child still running then is killed. A checker that cannot start,
// ends by a signal, fails, or runs out of time gives doesNotOpen.
PDFCheck checkPDF(const std::filesystem::path& checker, const std::filesystem::path& file,
                  const CancelToken& cancel = {}, std::chrono::milliseconds limit = kPDFCheckLimit);
// The same for a file this process holds open (its descriptor): the child reads that very file,
// whatever becomes of its name meanwhile, so that what was checked is what the caller opens.
PDFCheck checkPDF(const std::filesystem::path& checker, int descriptor,
                  const CancelToken& cancel = {}, std::chrono::milliseconds limit = kPDFCheckLimit);

// The checker the application is built and installed with: "tollin-pdf-check" beside the
// running executable, when it is there and can be run.
std::optional<std::filesystem::path> pdfCheckerBesideExecutable();

} // namespace tollin
