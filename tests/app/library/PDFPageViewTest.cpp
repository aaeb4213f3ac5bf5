#include "PDFPageView.h"

#include "Files.h"
#include "TemporaryFolder.h"
#include "TextPDF.h"

#include <QPdfDocument>
#include <QScrollBar>
#include <QTest>

#include <gmock/gmock.h>

namespace tollin {
namespace {

struct Pages {
    test::TemporaryFolder folder;
    QPdfDocument document;
    PDFFinder finder;

    explicit Pages(int count)
    {
        QStringList texts;
        for (int page = 0; page < count; ++page)
            texts.append(QStringLiteral("Page %1 of the owls.").arg(page + 1));
        const QByteArray pdf = textPDF(QStringLiteral("Pages"), texts);
        writeFileAtomically(folder / "pages.pdf", std::string_view(pdf.constData(), pdf.size()));
        document.load(QString::fromStdString((folder / "pages.pdf").string()));
    }
    QString file() const { return QString::fromStdString((folder / "pages.pdf").string()); }
};

bool settled(PDFPageView& view)
{
    return QTest::qWaitFor([&] { return view.hasPaintedPage() && !view.isRendering(); }, 10000);
}

// Only the pages in sight are rendered, wherever the view stands; the rest of a long paper never
// is.
TEST(PDFPageView, RendersOnlyThePagesInSight)
{
    Pages pages(40);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    // At this width a page is taller than the view: the first and perhaps the second show.
    EXPECT_GE(view.renders(), 1);
    EXPECT_LE(view.renders(), 2);
    const QRect first = view.pageRect(0);
    EXPECT_EQ(first.top(), PDFPageView::margin);
    // Scaled to the width beside the scroll bar.
    EXPECT_NEAR(first.width(), view.viewport()->width() - 2 * PDFPageView::margin, 1);

    QScrollBar& bar = *view.verticalScrollBar();
    bar.setValue(bar.maximum() / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    bar.setValue(bar.maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    EXPECT_LE(view.renders(), 6);
    EXPECT_GT(view.cachedBytes(), 0);
    EXPECT_LE(view.cachedBytes(), PDFPageView::cacheKilobytes * 1024LL);
    const QRect last = view.pageRect(39);
    EXPECT_EQ(last.bottom() + 1 + PDFPageView::margin, view.viewport()->height());
}

// A view that goes while its worker renders a page waits for that page: the document it reads
// goes right after.
TEST(PDFPageView, GoesSafelyWhileAPageRenders)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        Pages pages(3);
        auto view = std::make_unique<PDFPageView>(&pages.document, pages.finder, pages.file());
        view->resize(900, 700);
        view->show();
        QCoreApplication::processEvents();
        view.reset();
        pages.document.close();
    }
}

} // namespace
} // namespace tollin
