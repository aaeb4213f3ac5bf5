#include "PDFPageView.h"

#include "Files.h"
#include "HandWrittenPDF.h"
#include "TemporaryFolder.h"
#include "TextPDF.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPdfDocument>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <thread>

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
    std::shared_ptr<const HeldFile> file() const { return HeldFile::open(folder / "pages.pdf"); }
};

bool settled(PDFPageView& view)
{
    return QTest::qWaitFor([&] { return view.hasPaintedPage() && !view.isRendering(); }, 10000);
}

// Finds a word and waits for every match.
bool searched(PDFFinder& finder, const QString& word)
{
    finder.setQuery(word);
    finder.search();
    return QTest::qWaitFor([&] { return !finder.isSearching(); }, 10000);
}

// A drag of the mouse across the pages from one place of the viewport to another.
void drag(PDFPageView& view, QPoint from, QPoint to)
{
    QWidget* port = view.viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), port->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, to);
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

// The PDF engine serialises every call in the process, so a call on the window's thread would
// wait for whatever another thread is doing with a PDF (the finder's search, above all). While
// another thread holds the engine for a long rendering, a step to a match with its repaint, a
// copy of the match, a drag and a copy of what it selects all return at once; their results
// come once the engine is free.
TEST(PDFPageView, TheWindowNeverWaitsForTheEngine)
{
    Pages pages(3);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    ASSERT_TRUE(searched(pages.finder, QStringLiteral("owls")));
    ASSERT_EQ(pages.finder.matches().size(), 3u);

    // A page dense with text rendered large holds the engine for some tenths of a second (at A4
    // and 300 dpi a fast machine was through in under 40 ms, before the window had begun).
    const QByteArray dense = textPDF(QString(), {QStringLiteral("a ").repeated(3000)});
    writeFileAtomically(pages.folder / "dense.pdf",
                        std::string_view(dense.constData(), size_t(dense.size())));
    QPdfDocument busy;
    ASSERT_EQ(busy.load(QString::fromStdString((pages.folder / "dense.pdf").string())),
              QPdfDocument::Error::None);
    std::atomic<bool> started = false;
    std::atomic<bool> done = false;
    std::thread engine([&] {
        started = true;
        busy.render(0, QSize(4960, 7016));
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    QThread::msleep(10); // well inside the rendering

    pages.finder.step(+1);
    view.viewport()->repaint();
    view.copy(); // the current match, with nothing selected
    // From the start of the first page's line to the end of its "owls", as the page shows it
    // now; Ctrl+C while that is still measured copies it.
    const PDFMatch first = pages.finder.matches().front();
    const QRectF word = view.toView(first.page, first.rects.value(0));
    const int line = int(word.center().y());
    const QPoint from(view.toView(0, QRectF(57, 0, 1, 1)).toRect().left(), line);
    const QPoint to(int(word.right()) - 1, line);
    drag(view, from, to);
    view.copy();
    const bool waited = done;
    engine.join();
    EXPECT_FALSE(waited);

    // The two copies reach the clipboard in the order the engine serves them.
    QStringList clipped;
    QObject::connect(&view, &PDFPageView::copied,
                     [&] { clipped.append(QGuiApplication::clipboard()->text().trimmed()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipped.size() == 2; }, 10000));
    clipped.sort();
    EXPECT_EQ(clipped, QStringList({"Page 1 of the owls", "owls"}));
    EXPECT_EQ(view.selectedText().trimmed(), "Page 1 of the owls");
}

// A PDF of the given page boxes (width, height in points), written by hand: the engine takes
// whatever box a file declares.
QByteArray boxedPDF(const std::vector<std::pair<const char*, const char*>>& boxes)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        kids += QByteArray::number(qsizetype(i) + 3) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " +
                   QByteArray::number(qsizetype(boxes.size())) + " >>");
    for (const auto& [width, height] : boxes)
        objects.append(QByteArray("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ") + width + " " +
                       height + "] >>");
    return test::pdfOfObjects(objects);
}

// A page may declare any size. Drawn to the width, a page far taller than wide (or one far
// larger than any screen) would need a rendering of many gigabytes, and the positions of a
// column of such pages would overflow: every page stays within the largest area drawn, the
// column within its height, and each page renders.
TEST(PDFPageView, PagesOfAnySizeStayDrawable)
{
    using Boxes = std::vector<std::pair<const char*, const char*>>;
    const std::vector<Boxes> cases = {
        {{"1", "14400"}, {"1", "14400"}, {"1", "14400"}},
        {{"100000000", "100000000"}},
        {{"612", "1000000000"}, {"612", "1000000000"}, {"612", "1000000000"}},
        {{"612", "792"}, {"1", "20000"}},
        {{"0.001", "0.001"}},
    };
    for (const Boxes& boxes : cases) {
        SCOPED_TRACE(boxes.front().second);
        test::TemporaryFolder folder;
        const QByteArray pdf = boxedPDF(boxes);
        writeFileAtomically(folder / "boxes.pdf",
                            std::string_view(pdf.constData(), size_t(pdf.size())));
        const QString file = QString::fromStdString((folder / "boxes.pdf").string());
        QPdfDocument document;
        ASSERT_EQ(document.load(file), QPdfDocument::Error::None);
        ASSERT_EQ(document.pageCount(), int(boxes.size()));
        PDFFinder finder;
        PDFPageView view(&document, finder, HeldFile::open(folder / "boxes.pdf"));
        view.resize(600, 500);
        view.show();
        int bottom = 0;
        for (int page = 0; page < document.pageCount(); ++page) {
            const QRect frame = view.pageRect(page);
            EXPECT_GT(frame.top(), bottom);
            EXPECT_LE(double(frame.width()) * frame.height(), PDFPageView::largestPageArea * 1.01);
            bottom = frame.bottom();
        }
        EXPECT_LE(bottom, PDFPageView::tallestColumn * 1.01);
        ASSERT_TRUE(settled(view));
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    }
    // A paper of ordinary pages is drawn to the width as before.
    Pages pages(2);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(3000, 800);
    EXPECT_NEAR(view.pageRect(0).width(), view.viewport()->width() - 2 * PDFPageView::margin, 1);
}

// A copy of lines of a paper holds line feeds between them, as text copied on this desktop does,
// and a word broken with a hyphen at a line's end comes whole, without the engine's mark for it.
TEST(PDFPageView, CopiesLinesAsTheyRead)
{
    test::TemporaryFolder folder;
    const QByteArray pdf = textPDF(
        QString(), {QStringLiteral("First line of the trans-\nformer owls\nsecond line\nlast")});
    writeFileAtomically(folder / "lines.pdf", std::string_view(pdf.constData(), pdf.size()));
    QPdfDocument document;
    ASSERT_EQ(document.load(QString::fromStdString((folder / "lines.pdf").string())),
              QPdfDocument::Error::None);
    PDFFinder finder;
    PDFPageView view(&document, finder, HeldFile::open(folder / "lines.pdf"));
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    QStringList clipped;
    QObject::connect(&view, &PDFPageView::copied,
                     [&] { clipped.append(QGuiApplication::clipboard()->text()); });

    // From the start of the first line to the end of the last.
    const QList<QPolygonF> lines = document.getAllText(0).bounds();
    ASSERT_GE(lines.size(), 2);
    const QRectF first = view.toView(0, lines.first().boundingRect());
    const QRectF last = view.toView(0, lines.last().boundingRect());
    const QPoint from(int(first.left()) + 1, int(first.center().y()));
    const QPoint to(int(std::ceil(last.right())) + 2, int(last.center().y()));
    drag(view, from, to);
    view.copy();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipped.size() == 1; }, 10000));
    EXPECT_EQ(clipped.front().toStdString(),
              "First line of the transformer owls\nsecond line\nlast");
    EXPECT_EQ(view.selectedText(), clipped.front());
}

// In a large window (a 4K screen) a page is drawn at some tens of megabytes, and at a page's end
// the next shows too: together they are more than the cache holds. Both stay rendered once, and
// the cache is back within its bound once one page is in sight again.
TEST(PDFPageView, PagesInSightStayRenderedHoweverLarge)
{
    Pages pages(4);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(3500, 2000);
    view.show();
    ASSERT_TRUE(settled(view));
    const QRect second = view.pageRect(1);
    const std::int64_t bytes = 4LL * second.width() * second.height();
    ASSERT_GT(2 * bytes, PDFPageView::cacheKilobytes * 1024LL);
    ASSERT_LT(bytes, PDFPageView::cacheKilobytes * 1024LL);

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + second.top() -
                                       view.viewport()->height() / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    const std::int64_t renders = view.renders();
    EXPECT_LE(renders, 3);
    view.viewport()->repaint();
    QTest::qWait(300);
    EXPECT_FALSE(view.isRendering());
    EXPECT_EQ(view.renders(), renders);
    EXPECT_GT(view.cachedBytes(), PDFPageView::cacheKilobytes * 1024LL);

    // Into the middle of the third page: it alone is in sight.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + view.pageRect(2).top() +
                                       view.viewport()->height() / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    EXPECT_LE(view.cachedBytes(), PDFPageView::cacheKilobytes * 1024LL);
}

// The keys of a reader: Home and End reach the first and the last page from anywhere, the space
// bar reads on a screen and Shift+Space back one, and the arrows and page keys go on working.
TEST(PDFPageView, KeysReachTheEndsAndTurnScreens)
{
    Pages pages(40);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    const QScrollBar& bar = *view.verticalScrollBar();
    const int end = bar.maximum();
    const int screen = bar.pageStep();
    ASSERT_GT(end, 4 * screen);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int position;
    } steps[] = {
        {Qt::Key_End, {}, end},
        {Qt::Key_Space, {}, end},
        {Qt::Key_Home, {}, 0},
        {Qt::Key_Space, {}, screen},
        {Qt::Key_Space, {}, 2 * screen},
        {Qt::Key_Space, Qt::ShiftModifier, screen},
        {Qt::Key_PageDown, {}, 2 * screen},
        {Qt::Key_Down, {}, 2 * screen + bar.singleStep()},
        {Qt::Key_End, Qt::ControlModifier, end},
        {Qt::Key_PageUp, {}, end - screen},
        {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_Home, {}, 0},
        {Qt::Key_Space, Qt::ShiftModifier, 0},
    };
    int index = 0;
    for (const Step& step : steps) {
        QTest::keyClick(&view, step.key, step.modifiers);
        EXPECT_EQ(bar.value(), step.position) << "step " << index;
        ++index;
    }
}

// The scale the pages have when they are fitted to the view's width.
double fittedScale(const PDFPageView& view)
{
    return (view.viewport()->width() - 2.0 * PDFPageView::margin) /
           view.document()->pagePointSize(0).width();
}

// Ctrl+Plus (as the keyboards give it, and on the keypad) and Ctrl+Minus zoom in steps within
// the limits, the column scrolls sideways once wider than the view and stays centred while
// narrower; Ctrl+0 fits to the width again, and only then does a resize change the scale.
TEST(PDFPageView, KeysZoomWithinLimitsAndCtrlZeroFitsAgain)
{
    Pages pages(40);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    ASSERT_TRUE(view.fitsWidth());
    ASSERT_LT(view.scale(), 1.0);
    const QScrollBar& across = *view.horizontalScrollBar();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double scale;
    } steps[] = {
        {Qt::Key_Equal, Qt::ControlModifier, 1.0},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 1.1},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1.25},
        {Qt::Key_Minus, Qt::ControlModifier, 1.1},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 1.0},
    };
    int index = 0;
    for (const Step& step : steps) {
        QTest::keyClick(&view, step.key, step.modifiers);
        EXPECT_DOUBLE_EQ(view.scale(), step.scale) << "step " << index;
        EXPECT_FALSE(view.fitsWidth()) << "step " << index;
        ++index;
    }
    for (int press = 0; press < 30; ++press)
        QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.scale(), PDFPageView::largestZoom);
    QCoreApplication::processEvents();
    EXPECT_NEAR(view.pageRect(0).width(),
                pages.document.pagePointSize(0).width() * PDFPageView::largestZoom, 1);
    EXPECT_GT(across.maximum(), 0);
    EXPECT_TRUE(across.isVisible());
    for (int press = 0; press < 30; ++press)
        QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.scale(), PDFPageView::smallestZoom);
    QCoreApplication::processEvents();
    EXPECT_EQ(across.maximum(), 0);
    const QRect small = view.pageRect(0);
    EXPECT_NEAR(small.left(), view.viewport()->width() - small.right() - 1, 1);

    // A zoomed view keeps its scale whatever the window does; a fitted one follows.
    view.resize(800, 500);
    EXPECT_DOUBLE_EQ(view.scale(), PDFPageView::smallestZoom);
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_TRUE(view.fitsWidth());
    EXPECT_NEAR(view.scale(), fittedScale(view), 1e-9);
    view.resize(700, 500);
    EXPECT_NEAR(view.scale(), fittedScale(view), 1e-9);
    EXPECT_NEAR(view.pageRect(0).width(), view.viewport()->width() - 2 * PDFPageView::margin, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(across.maximum(), 0);
}

// A point of the document under a place in the viewport: its page and where on the page, in
// points.
std::pair<int, QPointF> underPoint(const PDFPageView& view, QPointF place)
{
    int page = 0;
    while (page + 1 < view.pageCount() && view.pageRect(page + 1).top() <= place.y())
        ++page;
    const QRect frame = view.pageRect(page);
    return {page, (place - QPointF(frame.topLeft())) / view.scale()};
}

void wheel(PDFPageView& view, QPointF place, int delta, Qt::KeyboardModifiers modifiers)
{
    QWidget* port = view.viewport();
    QWheelEvent event(place, port->mapToGlobal(place), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(port, &event);
}

// Ctrl and the wheel (or a pinch) zoom about the pointer: the point of the page under it stays
// under it, wherever the pointer is and however far the column was scrolled either way. The keys
// zoom about the middle of the view, except at the top or the end of the column, where the view
// stays. The wheel without Ctrl still scrolls.
TEST(PDFPageView, ZoomKeepsThePlaceBeingRead)
{
    Pages pages(40);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    QScrollBar& down = *view.verticalScrollBar();
    QScrollBar& across = *view.horizontalScrollBar();

    struct Case {
        const char* name;
        int zoomedKeys; // Ctrl+= pressed before, at the top
        double downFraction, acrossFraction;
        QPointF pointer;
        int delta;        // of the wheel, with Ctrl
        double pinch = 0; // or of a touchpad's pinch
    } cases[] = {
        {"in from the fit, top left", 0, 0.5, 0, {40, 30}, 120},
        {"in from the fit, bottom right", 0, 0.3, 0, {520, 450}, 240},
        {"in, touchpad step", 3, 0.5, 0.5, {300, 200}, 15},
        {"out, still wider", 10, 0.6, 0.7, {100, 400}, -120},
        {"in, scrolled right", 4, 0.2, 1.0, {450, 100}, 120},
        {"out, scrolled near the left", 12, 0.8, 0.1, {60, 250}, -240},
        {"pinch in", 2, 0.4, 0.5, {200, 300}, 0, 0.3},
        {"pinch out", 8, 0.4, 0.5, {400, 100}, 0, -0.2},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
        for (int press = 0; press < each.zoomedKeys; ++press)
            QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
        QCoreApplication::processEvents();
        down.setValue(qRound(down.maximum() * each.downFraction));
        across.setValue(qRound(across.maximum() * each.acrossFraction));
        const double before = view.scale();
        const auto [page, point] = underPoint(view, each.pointer);
        if (each.pinch != 0) {
            const QPointF global = view.viewport()->mapToGlobal(each.pointer);
            QNativeGestureEvent pinch(Qt::ZoomNativeGesture,
                                      QPointingDevice::primaryPointingDevice(), 2, each.pointer,
                                      each.pointer, global, each.pinch, {});
            QCoreApplication::sendEvent(view.viewport(), &pinch);
        } else {
            wheel(view, each.pointer, each.delta, Qt::ControlModifier);
        }
        EXPECT_FALSE(view.fitsWidth());
        if (each.delta + each.pinch > 0)
            EXPECT_GT(view.scale(), before);
        else
            EXPECT_LT(view.scale(), before);
        const QPointF now = view.toView(page, QRectF(point, QSizeF(0, 0))).topLeft();
        EXPECT_NEAR(now.x(), each.pointer.x(), 1.5);
        EXPECT_NEAR(now.y(), each.pointer.y(), 1.5);
    }

    // Far past the limits, the wheel holds there.
    for (int turn = 0; turn < 40; ++turn)
        wheel(view, {300, 250}, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.scale(), PDFPageView::largestZoom);
    for (int turn = 0; turn < 40; ++turn)
        wheel(view, {300, 250}, -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.scale(), PDFPageView::smallestZoom);

    // The keys, in the middle of the column and at its ends.
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    QCoreApplication::processEvents();
    down.setValue(down.maximum() / 2);
    const QPointF middle(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    const auto [page, point] = underPoint(view, middle);
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    const QPointF now = view.toView(page, QRectF(point, QSizeF(0, 0))).topLeft();
    EXPECT_NEAR(now.x(), middle.x(), 1.5);
    EXPECT_NEAR(now.y(), middle.y(), 1.5);
    for (const Qt::Key key : {Qt::Key_Equal, Qt::Key_Minus, Qt::Key_0}) {
        down.setValue(0);
        QTest::keyClick(&view, key, Qt::ControlModifier);
        EXPECT_EQ(down.value(), 0) << key;
        down.setValue(down.maximum());
        QTest::keyClick(&view, key, Qt::ControlModifier);
        EXPECT_EQ(down.value(), down.maximum()) << key;
    }

    const double scale = view.scale();
    down.setValue(0);
    wheel(view, {300, 250}, -120, {});
    EXPECT_GT(down.value(), 0);
    EXPECT_EQ(view.scale(), scale);
}

// Zoomed in far, a step to a match brings it into sight across as well as down, and its mark
// lies on its word: a drag across the mark selects and copies that word, at one zoom and at
// another. Zooming back and forth renders only the pages in sight and keeps the cache bounded.
TEST(PDFPageView, MatchesAndSelectionsStayOnTheirTextWhenZoomed)
{
    Pages pages(3);
    PDFPageView view(&pages.document, pages.finder, pages.file());
    view.resize(600, 500);
    view.show();
    ASSERT_TRUE(settled(view));
    ASSERT_TRUE(searched(pages.finder, QStringLiteral("owls")));
    ASSERT_EQ(pages.finder.matches().size(), 3u);
    QStringList clipped;
    QObject::connect(&view, &PDFPageView::copied,
                     [&] { clipped.append(QGuiApplication::clipboard()->text().trimmed()); });

    const std::int64_t rendersBefore = view.renders();
    for (int press = 0; press < 12; ++press)
        QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_DOUBLE_EQ(view.scale(), PDFPageView::largestZoom);
    const QRect port = view.viewport()->rect();
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // From the far right of the column, where the lines' start is out of sight.
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
        pages.finder.step(+1);
        const PDFMatch& match = pages.finder.matches()[size_t(pages.finder.current().value())];
        const QRectF word = view.toView(match.page, match.rects.value(0));
        EXPECT_TRUE(QRectF(port).contains(word)) << word.x() << " " << word.y();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    }
    // Whole pages are rendered, at most those in sight at each place.
    EXPECT_LE(view.renders() - rendersBefore, 6);

    for (const Qt::Key key : {Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus}) {
        QTest::keyClick(&view, key, Qt::ControlModifier);
        QCoreApplication::processEvents();
        pages.finder.step(-1);
        pages.finder.step(+1);
        const PDFMatch& match = pages.finder.matches()[size_t(pages.finder.current().value())];
        const QRectF word = view.toView(match.page, match.rects.value(0));
        ASSERT_TRUE(QRectF(port).contains(word));
        drag(view, QPoint(int(word.left()) + 1, int(word.center().y())),
             QPoint(int(std::ceil(word.right())) - 1, int(word.center().y())));
        view.copy();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !clipped.isEmpty(); }, 10000));
        EXPECT_EQ(clipped.takeFirst(), "owls") << view.scale();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    }
    for (int turn = 0; turn < 20; ++turn) {
        QTest::keyClick(&view, turn % 2 ? Qt::Key_Minus : Qt::Key_Equal, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRendering(); }, 10000));
    }
    EXPECT_LE(view.cachedBytes(), PDFPageView::cacheKilobytes * 1024LL);
}

} // namespace
} // namespace tollin
