#include "PDFCheck.h"

#include "Files.h"
#include "HandWrittenPDF.h"
#include "TemporaryFolder.h"
#include "TextPDF.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kChecker = TOLLIN_PDF_CHECK_PATH;

std::string bytes(const QByteArray& data)
{
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// The check lets through what the engine opens and reads and refuses the rest, also the files
// the engine would spin on for ever when it opens them or reads a page, which stop only the
// child.
TEST(PDFCheck, OpensWhatTheEngineOpensAndStopsAChildThatSpins)
{
    test::TemporaryFolder folder;
    const auto spins = std::chrono::milliseconds(3000);
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: no file
        PDFCheck expected;
        std::chrono::milliseconds limit = kPDFCheckLimit;
    } cases[] = {
        {"text.pdf", bytes(textPDF(QStringLiteral("Owls"), {QStringLiteral("Owls hunt.")})),
         PDFCheck::opens},
        {"deep-enough.pdf", bytes(test::deepPDF(1000)), PDFCheck::opens},
        {"broken.pdf", "%PDF-1.7 and then nothing a PDF has", PDFCheck::doesNotOpen},
        {"empty.pdf", "", PDFCheck::doesNotOpen},
        {"no-pages.pdf",
         bytes(test::pdfOfObjects(
             {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})),
         PDFCheck::doesNotOpen},
        {"missing.pdf", std::nullopt, PDFCheck::doesNotOpen},
        {"self-holding.pdf", bytes(test::selfHoldingPDF()), PDFCheck::doesNotOpen, spins},
        {"too-deep.pdf", bytes(test::deepPDF(1100)), PDFCheck::doesNotOpen, spins},
        {"self-drawing.pdf", bytes(test::selfDrawingPDF()), PDFCheck::doesNotOpen, spins},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / c.name;
        if (c.contents)
            writeFileAtomically(file, *c.contents);
        EXPECT_EQ(checkPDF(kChecker, file, {}, c.limit), c.expected) << c.name;
    }
    // A checker that cannot run lets nothing through.
    writeFileAtomically(folder / "ok.pdf", bytes(textPDF(QStringLiteral("Owls"), {"Owls"})));
    EXPECT_EQ(checkPDF(folder / "no-checker", folder / "ok.pdf"), PDFCheck::doesNotOpen);
    EXPECT_EQ(checkPDF(folder.path(), folder / "ok.pdf"), PDFCheck::doesNotOpen);
}

// A reader that goes while its file is checked cancels the check: the wait ends and the child
// is killed, however long the limit.
TEST(PDFCheck, ACancelEndsTheWaitAndTheChild)
{
    test::TemporaryFolder folder;
    writeFileAtomically(folder / "spins.pdf", bytes(test::selfHoldingPDF()));
    CancelToken cancel;
    auto checked = std::async(std::launch::async, [&] {
        return checkPDF(kChecker, folder / "spins.pdf", cancel, std::chrono::hours(1));
    });
    std::this_thread::sleep_for(300ms);
    cancel.cancel();
    EXPECT_EQ(checked.get(), PDFCheck::cancelled);
}

// The limit and a cancel hold until the child has ended, not only while its output is open: a
// checker that closes its output and then hangs is killed and lets nothing through.
TEST(PDFCheck, TheLimitAndACancelHoldAfterTheChildClosesItsOutput)
{
    test::TemporaryFolder folder;
    writeFileAtomically(folder / "ok.pdf", bytes(textPDF(QStringLiteral("Owls"), {"Owls"})));
    const fs::path checker = folder / "closes-and-hangs";
    // Long enough to outlast the limit, short enough that a missed limit shows as a wrong answer
    // (the sleep ends well) rather than a hung test.
    writeFileAtomically(checker, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec >&-\nexec sleep 3\n");
    fs::permissions(checker, fs::perms::owner_all);
    // No pid written: the checker was killed before it got that far, and has been waited for.
    const fs::path pidFile = checker.string() + ".pid";
    const auto childGone = [&] {
        const std::optional<std::string> pid = readFile(pidFile);
        const bool gone =
            !pid || pid->empty() || (::kill(std::stoi(*pid), 0) != 0 && errno == ESRCH);
        fs::remove(pidFile);
        return gone;
    };

    EXPECT_EQ(checkPDF(checker, folder / "ok.pdf", {}, 200ms), PDFCheck::doesNotOpen);
    EXPECT_TRUE(childGone());

    CancelToken cancel;
    auto checked = std::async(std::launch::async, [&] {
        return checkPDF(checker, folder / "ok.pdf", cancel, std::chrono::hours(1));
    });
    std::this_thread::sleep_for(300ms);
    cancel.cancel();
    EXPECT_EQ(checked.get(), PDFCheck::cancelled);
    EXPECT_TRUE(childGone());
}

} // namespace
} // namespace tollin
