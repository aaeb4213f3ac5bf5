#include "MessageRowView.h"

#include "CodeBackgrounds.h"
#include "DrawnColours.h"
#include "RowText.h"
#include "TranscriptColumn.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>

namespace tollin {
namespace {

const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    return typography;
}

std::shared_ptr<const LaidOutText> laid(const TranscriptItem::Kind& kind, double width = 560)
{
    static TextMeasurer measurer;
    return measurer.layout(std::make_shared<StyledText>(RowText::make(kind, typography(), width)),
                           width);
}

// A shown row of the agent's message, as the table would place it.
struct Row {
    std::vector<QUrl> opened;
    std::shared_ptr<const LaidOutText> text;
    MessageRowView view{typography(),
                        LinkOpener([this](const QUrl& url) { opened.push_back(url); })};

    explicit Row(const std::string& markdown, int width = 640)
    {
        text = laid(TranscriptItem::Agent{markdown}, TranscriptColumn::of(width).width);
        view.configure(text, false, 0);
        view.resize(width, int(text->size.height()) + 16);
        view.show();
        view.activateWindow();
        view.setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The middle of the first occurrence of a word, or its left or right edge.
    QPoint at(const std::string& word, double where = 0.5)
    {
        view.mark({word});
        const auto rect = view.firstMarkRect();
        EXPECT_TRUE(rect.has_value()) << word;
        view.mark({});
        if (!rect)
            return {};
        return QPointF(rect->left() + rect->width() * where, rect->center().y()).toPoint();
    }

    void send(QEvent::Type type, QPoint point, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, view.mapToGlobal(point), button, buttons, modifiers);
        QApplication::sendEvent(&view, &event);
    }

    void drag(QPoint from, QPoint to)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    void click(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, point, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, point, Qt::NoButton, modifiers);
    }
};

TEST(MessageRowView, PlacesTextInTheColumnAndTheBubbleAtItsRightEdge)
{
    struct Case {
        int width;
        double left;
        double column;
    };
    for (const Case& c : {Case{900, 70, 760}, Case{840, 40, 760}, Case{300, 40, 220},
                          Case{200, 40, 120}, Case{150, 40, 120}}) {
        MessageRowView view(typography(), LinkOpener(nullptr));
        view.configure(laid(TranscriptItem::Agent{"Hi"}), false, 0);
        view.resize(c.width, 60);
        EXPECT_EQ(view.textRect(), QRectF(c.left, 8, c.column, 44)) << c.width;

        view.configure(laid(TranscriptItem::User{"Hi"}), true, 0);
        EXPECT_EQ(view.bubbleRect(), QRectF(c.left + c.column - 28, 8, 28, 44)) << c.width;
        view.setUserTextWidth(100);
        EXPECT_EQ(view.bubbleRect().right(), c.left + c.column);
        EXPECT_EQ(view.textRect(), view.bubbleRect().adjusted(14, 10, -14, -10));
    }
}

// The person's bubble and the code backgrounds take the colours of the appearance the row is
// given, under a process of the other appearance.
TEST(MessageRowView, DrawsItsBackgroundsInTheAppearanceItIsGiven)
{
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const char* name = appearance == Appearance::light ? "light" : "dark";
        drawn::ProcessAppearance process(drawn::other(appearance));
        const Typography typography(14, std::nullopt, catalogue, appearance);
        const QColor paper = catalogue.resolvedColor("Paper", appearance);
        const QColor surface = catalogue.resolvedColor("Surface", appearance);
        ASSERT_GT(drawn::distance(paper, surface), 12) << name;
        const double width = TranscriptColumn::of(640).width;
        TextMeasurer measurer;
        const auto laidOut = [&](const TranscriptItem::Kind& kind) {
            return measurer.layout(
                std::make_shared<StyledText>(RowText::make(kind, typography, width)), width);
        };
        QWidget parent;
        drawn::makeViewport(parent, paper, {640, 160});
        auto* view = new MessageRowView(typography, LinkOpener(nullptr), appearance, &parent);
        view->resize(640, 160);
        parent.show();

        // The bubble, in its padding left of the text.
        view->configure(laidOut(TranscriptItem::User{"Hi"}), true, 100);
        const QPoint padding =
            QPointF(view->bubbleRect().left() + 7, view->bubbleRect().center().y()).toPoint();
        const QColor bubble = parent.grab(QRect(padding, QSize(1, 1))).toImage().pixelColor(0, 0);
        EXPECT_LT(drawn::distance(bubble, surface), 4) << name;

        // A code block's background, right of its short line: over the paper it shows the
        // surface.
        const auto code = laidOut(TranscriptItem::Agent{"```\nx\n```"});
        view->configure(code, false, 0);
        std::optional<QRectF> block;
        for (QTextBlock b = code->document->begin(); b.isValid() && !block; b = b.next())
            block = CodeBackgrounds::codeBlockRect(*code->document, b);
        ASSERT_TRUE(block) << name;
        const QPoint inside =
            (view->textRect().topLeft() + QPointF(block->right() - 12, block->center().y()))
                .toPoint();
        const QColor fill = parent.grab(QRect(inside, QSize(1, 1))).toImage().pixelColor(0, 0);
        EXPECT_LT(drawn::distance(fill, surface), 6) << name;
    }
}

// The person's text is laid out at the widest a bubble may take and drawn in a bubble as wide as
// its longest line: a code block's background, and the rule between the records of a table too
// wide for its columns, span the bubble's text, up to its padding, and never run out of the bubble
// to the row's edge.
TEST(MessageRowView, KeepsCodeBlocksAndTableRulesInsideThePersonsBubble)
{
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    const Appearance appearance = Appearance::light;
    const QColor paper = catalogue.resolvedColor("Paper", appearance);
    const QColor surface = catalogue.resolvedColor("Surface", appearance);
    ASSERT_GT(drawn::distance(catalogue.resolvedColor("Line", appearance), surface), 12);
    const double limit = TranscriptColumn::userTextLimit(640);
    // The decoration's rectangle in a block of the document, none in a block without one.
    using Decoration =
        std::function<std::optional<QRectF>(const QTextDocument&, const QTextBlock&)>;
    const struct {
        const char* markdown;
        Decoration decoration;
    } cases[] = {
        {"Run this:\n\n```\nls -la\n```",
         [](const QTextDocument& document, const QTextBlock& block) {
             return CodeBackgrounds::codeBlockRect(document, block);
         }},
        {"| run | learning rate | batch size | warmup steps | weight decay |\n"
         "|---|---|---|---|---|\n| a | 1 | 2 | 3 | 4 |\n| b | 6 | 7 | 8 | 9 |",
         [](const QTextDocument& document, const QTextBlock& block) {
             return CodeBackgrounds::tableRuleRect(document, block);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        TextMeasurer measurer;
        const auto text =
            measurer.layout(std::make_shared<StyledText>(RowText::make(
                                TranscriptItem::User{c.markdown}, typography(), limit)),
                            limit);
        ASSERT_LT(text->size.width(), limit / 2);
        QWidget parent;
        drawn::makeViewport(parent, paper, {640, int(text->size.height()) + 36});
        auto* view = new MessageRowView(typography(), LinkOpener(nullptr), appearance, &parent);
        view->resize(parent.size());
        view->configure(text, true, text->size.width());
        parent.show();

        std::optional<QRectF> decoration;
        for (QTextBlock b = text->document->begin(); b.isValid() && !decoration; b = b.next())
            decoration = c.decoration(*text->document, b);
        ASSERT_TRUE(decoration);
        const int y = int(view->textRect().top() + decoration->center().y());
        const QImage drawn = parent.grab().toImage();
        const QRectF bubble = view->bubbleRect();
        // Inside the text, right of the short lines: the decoration over the bubble.
        EXPECT_GT(drawn::distance(drawn.pixelColor(int(view->textRect().right()) - 3, y), surface),
                  6);
        // In the bubble's right padding and right of the bubble: nothing.
        EXPECT_LT(drawn::distance(drawn.pixelColor(int(bubble.right()) - 5, y), surface), 4);
        for (const int x : {int(bubble.right()) + 10, 635})
            EXPECT_LT(drawn::distance(drawn.pixelColor(x, y), paper), 4) << x;
    }
}

TEST(MessageRowView, MarksWordsIgnoringCaseAndAccents)
{
    using Ranges = std::vector<MessageRowView::Range>;
    struct Case {
        const char* name;
        std::vector<std::string> words;
        Ranges marks;
    };
    // "Café crème, CAFE noir; aaaa" (UTF-16 positions: Café 0, crème 5, CAFE 12, noir 17, aaaa 23)
    const Case cases[] = {
        {"repeated, accented and upper-case", {"cafe"}, {{0, 4}, {12, 4}}},
        {"accents in the word", {"CRÈME"}, {{5, 5}}},
        {"two letters in four", {"aa"}, {{23, 2}, {25, 2}}},
        {"overlapping words both stay, by start", {"rème", "crè"}, {{5, 3}, {6, 4}}},
        {"missing", {"tea"}, {}},
        {"empty words are skipped", {"", "noir", ""}, {{17, 4}}},
        {"no words", {}, {}},
    };
    MessageRowView view(typography(), LinkOpener(nullptr));
    view.configure(laid(TranscriptItem::Notice{"Café crème, CAFE noir; aaaa"}), false, 0);
    view.resize(640, 60);
    for (const Case& c : cases) {
        view.mark(c.words);
        EXPECT_EQ(view.marks(), c.marks) << c.name;
        EXPECT_EQ(view.firstMarkRect().has_value(), !c.marks.empty()) << c.name;
    }

    // The first mark's rectangle: where "crè" starts, one line high, inside the text.
    view.mark({"rème", "crè"});
    const QRectF first = *view.firstMarkRect();
    view.mark({"crè"});
    EXPECT_EQ(*view.firstMarkRect(), first);
    view.mark({"c"});
    const QRectF c = *view.firstMarkRect();
    EXPECT_EQ(c.left(), view.textRect().left());
    EXPECT_GT(first.left(), c.left());
    EXPECT_EQ(first.top(), view.textRect().top());
    EXPECT_GT(first.height(), 10);

    // A new text drops the marks.
    view.configure(laid(TranscriptItem::Notice{"other"}), false, 0);
    EXPECT_TRUE(view.marks().empty());
}

// Where the first occurrence in a long message ends, read a piece at a time, against the plain
// way: every occurrence in the whole text, the first one's end counted in UTF-8 bytes. Texts of
// a few hundred kilobytes of lines, with pieces that differ only by case, accents, combining
// marks, expansions, other line breaks or broken UTF-8 strewn where pieces begin and end.
TEST(MessageRowView, FindsTheFirstOccurrenceInALongTextAsInTheWholeText)
{
    const std::vector<std::string> pieces = {
        "ab",     "AB",   "b",        "é",    "e\u0301",  "\u0301", "ss", "ß",
        "ﬃ",      "ffi",  "\n",       "\r\n", "\u2028",   "\u0085", "\v", " ",
        "\ufeff", "\xff", "\xe2\x82", "😀",    "a\u0300b", "x"};
    const std::string line = "the loss fell once the batch fit in memory\n";
    std::mt19937 random(20261217);
    const auto any = [&](std::size_t count) {
        std::string text;
        const std::size_t n = 1 + random() % count;
        for (std::size_t i = 0; i < n; ++i)
            text += pieces[random() % pieces.size()];
        return text;
    };
    const auto plainEnd = [](const std::string& text,
                             const std::vector<std::string>& words) -> std::optional<std::size_t> {
        const QString whole = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const auto found = MessageRowView::occurrences(whole, words);
        if (found.empty())
            return std::nullopt;
        const auto [start, length] = found.front();
        return std::size_t(whole.left(start + length).toUtf8().size());
    };
    int hits = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::string text;
        // Strewn about the first pieces' ends (64 KiB, then 128 KiB more) and anywhere else.
        const std::size_t size = 200'000 + random() % 100'000;
        std::vector<std::size_t> places = {65'536 - random() % 64, 65'536 + random() % 64,
                                           196'608 - random() % 64, random() % size};
        std::sort(places.begin(), places.end());
        std::size_t next = 0;
        while (text.size() < size) {
            if (next < places.size() && text.size() >= places[next]) {
                text += any(6);
                ++next;
            }
            text += trial % 5 == 4 ? "lines without breaks " : line;
        }
        std::vector<std::string> words = {any(3)};
        if (trial % 3 == 0)
            words.push_back(any(2));
        const auto expected = plainEnd(text, words);
        hits += expected.has_value();
        EXPECT_EQ(MessageRowView::firstOccurrenceEnd(text, words), expected) << "trial " << trial;
    }
    EXPECT_GT(hits, 10); // the table above finds something in most texts

    // What the pieces rest on: a line feed is matched by nothing but itself, so an occurrence of
    // a word without one never reaches across one.
    for (const char* between : {"", " ", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
        const std::string word = std::string("a") + between + "b";
        EXPECT_EQ(MessageRowView::firstOccurrenceEnd("xa\nb", {word}), std::nullopt) << word;
        EXPECT_TRUE(MessageRowView::occurrences("xa\nb", {word}).empty()) << word;
    }

    // The same for a few words written out, near the first piece's end and far beyond it.
    std::string text = "A malformed byte \xff counts as the character that stands for it.\n";
    while (text.size() < 65'530)
        text += line;
    // The first piece ends after this line feed; the next begins with a byte order mark.
    text += "Straße\n\ufeffnaïve café\n";
    while (text.size() < 400'000)
        text += line;
    text += "the ZEPPELIN cluster\n";
    const std::vector<std::vector<std::string>> words = {
        {"strasse"}, {"naive"}, {"cafe"}, {"zeppelin"}, {"zeppelin", "caf"}, {"absent"},
        {"e\ncafe"}, {""},      {}};
    for (const auto& w : words)
        EXPECT_EQ(MessageRowView::firstOccurrenceEnd(text, w), plainEnd(text, w))
            << (w.empty() ? "" : w.front());
}

TEST(MessageRowView, DrawsMarksAndSelectionOverTheSharedText)
{
    Row row("Plain words to find and select.");
    const QTextDocument& document = *row.text->document;
    const int revision = document.revision();
    const QImage before = row.view.grab().toImage();
    row.view.mark({"find"});
    row.view.selectAll();
    const QImage after = row.view.grab().toImage();
    EXPECT_NE(before, after);
    EXPECT_EQ(document.revision(), revision);
    EXPECT_FALSE(document.begin().charFormat().hasProperty(QTextFormat::BackgroundBrush));
}

TEST(MessageRowView, SelectsAndCopiesAsADesktopTextDoes)
{
    Row row("Hello brave new world.\n\nSecond paragraph here.");
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();

    row.drag(row.at("brave", 0.05), row.at("new", 0.95));
    EXPECT_EQ(row.view.selectedText(), "brave new");
    QTest::keyClick(&row.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "brave new");
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection), "brave new");
    }

    // Shift-click extends the selection from where it started.
    row.click(row.at("world", 0.95), Qt::ShiftModifier);
    EXPECT_EQ(row.view.selectedText(), "brave new world");

    // A click drops it; a double click selects a word, a third click its paragraph.
    row.click(row.at("Second"));
    EXPECT_FALSE(row.view.hasSelection());
    const QPoint second = row.at("paragraph");
    row.send(QEvent::MouseButtonPress, second, Qt::LeftButton);
    row.send(QEvent::MouseButtonRelease, second, Qt::NoButton);
    row.send(QEvent::MouseButtonDblClick, second, Qt::LeftButton);
    row.send(QEvent::MouseButtonRelease, second, Qt::NoButton);
    EXPECT_EQ(row.view.selectedText(), "paragraph");
    row.click(second);
    EXPECT_EQ(row.view.selectedText(), "Second paragraph here.");

    QTest::keyClick(&row.view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(row.view.selectedText(), "Hello brave new world.\nSecond paragraph here.");

    std::unique_ptr<QMenu> menu(row.view.createContextMenu());
    QAction* copy = menu->actions().value(0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), "Copy");
    EXPECT_TRUE(copy->isEnabled());
    clipboard->clear();
    copy->trigger();
    EXPECT_EQ(clipboard->text(), "Hello brave new world.\nSecond paragraph here.");

    row.click(row.at("Hello"));
    menu.reset(row.view.createContextMenu());
    EXPECT_FALSE(menu->actions().value(0)->isEnabled());
}

// An emoji that the font draws in several glyphs (a family, a flag, a skin tone, where no emoji
// font joins them) is one character: dragging across it selects up to one of its edges. The hit
// test took a point over its right part for the end of the line, and the selection jumped there.
TEST(MessageRowView, DraggingAcrossAnEmojiSelectsUpToOneOfItsEdges)
{
    Row row("Go \U0001F468\u200D\U0001F469\u200D\U0001F467 now \U0001F1EB\U0001F1F7"
            "\U0001F1E9\U0001F1EA and \U0001F44D\U0001F3FD ok");
    const QString plain = row.text->document->toPlainText();
    std::set<qsizetype> ends{0};
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, plain);
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary())
        ends.insert(end);

    const QPoint start = row.at("Go", 0);
    const QPoint end = row.at("ok", 1);
    qsizetype reached = 0;
    for (int x = start.x(); x <= end.x() + 8; ++x) {
        SCOPED_TRACE(x);
        row.drag(start, QPoint(x, start.y()));
        const QString selected = row.view.selectedText();
        ASSERT_TRUE(plain.startsWith(selected)) << selected.toStdString();
        EXPECT_TRUE(ends.count(selected.size())) << "cut inside a character";
        // The line runs left to right: further right never selects less.
        EXPECT_GE(selected.size(), reached) << selected.toStdString();
        reached = std::max(reached, selected.size());
    }
    EXPECT_EQ(reached, plain.size());
}

// An agent streams into the message while the person selects in it: a chunk written at the end
// keeps a selection above it; a chunk that changes the selected words drops it.
TEST(MessageRowView, KeepsASelectionAboveAStreamedChunk)
{
    TextMeasurer measurer;
    const double width = TranscriptColumn::of(640).width;
    std::string markdown = "Hello brave new world.\n\nSecond paragraph.\n\nThird one";
    auto laidOut = [&] {
        return measurer.layout(std::make_shared<StyledText>(RowText::make(
                                   TranscriptItem::Agent{markdown}, typography(), width)),
                               width, "streamed");
    };
    Row row(markdown);
    row.text = laidOut();
    row.view.configure(row.text, false, 0);
    row.drag(row.at("brave", 0.05), row.at("new", 0.95));
    ASSERT_EQ(row.view.selectedText(), "brave new");

    markdown += " grows.\n\nA fourth";
    const auto next = laidOut();
    ASSERT_EQ(next->document, row.text->document);
    row.view.configure(next, false, 0);
    EXPECT_EQ(row.view.selectedText(), "brave new");

    // Selected up to words the chunk changes (its star closes an emphasis): gone.
    markdown += " *and";
    row.view.configure(laidOut(), false, 0);
    row.drag(row.at("brave", 0.05), row.at("and", 0.95));
    ASSERT_TRUE(row.view.hasSelection());
    markdown += " a fifth*";
    row.view.configure(laidOut(), false, 0);
    EXPECT_FALSE(row.view.hasSelection());
}

// The person reads and selects the paragraph just above the one the agent is writing, or in a
// message of two paragraphs: each chunk lays that paragraph out again, with the same words, and
// the selection, or the drag that is making it, stays on them. Where a chunk changes the words
// selected, the selection goes.
TEST(MessageRowView, KeepsASelectionInTheParagraphAboveTheOneStreamed)
{
    TextMeasurer measurer;
    const double width = TranscriptColumn::of(640).width;
    const struct {
        const char* name;
        std::string markdown;
        std::vector<std::string> chunks;
        const char* from;
        const char* to;
        const char* selected; // after the chunks; empty: the selection went
    } cases[] = {
        {"above the last of three",
         "First one.\n\nHello brave new world.\n\nThird",
         {" grows", " on.", "\n\nA fourth"},
         "brave",
         "new",
         "brave new"},
        {"above the last of two",
         "Hello brave new world.\n\nSecond",
         {" grows", " on."},
         "brave",
         "world",
         "brave new world"},
        {"in the words of the last, as written",
         "First one.\n\nHello brave",
         {" new", " world"},
         "Hello",
         "brave",
         "Hello brave"},
        {"words a chunk turns into emphasis",
         "First one.\n\nSecond.\n\nHello *brave",
         {" new*"},
         "brave",
         "brave",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string markdown = c.markdown;
        auto laidOut = [&] {
            return measurer.layout(std::make_shared<StyledText>(RowText::make(
                                       TranscriptItem::Agent{markdown}, typography(), width)),
                                   width, c.name);
        };
        Row row(markdown);
        row.text = laidOut();
        row.view.configure(row.text, false, 0);
        // The person presses, streams arrive while the button is down, then drags on.
        const QPoint from = row.at(c.from, 0.05);
        const QPoint to = row.at(c.to, 0.95);
        row.send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        row.send(QEvent::MouseMove, from + QPoint(6, 0), Qt::LeftButton);
        for (const std::string& chunk : c.chunks) {
            markdown += chunk;
            row.view.configure(laidOut(), false, 0);
        }
        row.send(QEvent::MouseMove, to, Qt::LeftButton);
        row.send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        EXPECT_EQ(row.view.selectedText().toStdString(), c.selected);

        // A selection made, then the chunks.
        markdown = c.markdown;
        row.view.configure(laidOut(), false, 0);
        row.drag(row.at(c.from, 0.05), row.at(c.to, 0.95));
        ASSERT_TRUE(row.view.hasSelection());
        for (const std::string& chunk : c.chunks) {
            markdown += chunk;
            row.view.configure(laidOut(), false, 0);
        }
        EXPECT_EQ(row.view.selectedText().toStdString(), c.selected);
    }
}

TEST(MessageRowView, OpensLinksOnlyThroughTheOpenerAndOnlyForAllowedSchemes)
{
    Row row("See [site](https://example.com/a), [local](file:///etc/passwd) and "
            "[run](javascript:alert) here.");
    row.send(QEvent::MouseMove, row.at("site"), Qt::NoButton);
    EXPECT_EQ(row.view.cursor().shape(), Qt::PointingHandCursor);
    row.send(QEvent::MouseMove, row.at("here"), Qt::NoButton);
    EXPECT_EQ(row.view.cursor().shape(), Qt::IBeamCursor);

    row.click(row.at("site"));
    row.click(row.at("local"));
    row.click(row.at("run"));
    row.click(row.at("here"));
    EXPECT_EQ(row.opened, std::vector<QUrl>{QUrl("https://example.com/a")});

    // Dragging across a link selects; it does not open.
    row.drag(row.at("site", 0.1), row.at("site", 0.9));
    EXPECT_EQ(row.opened.size(), 1u);
    EXPECT_EQ(row.view.selectedText(), "site");
}

// Agents write addresses as they read them, with spaces in angle brackets, brackets and bars in
// a query or a stray percent sign; the link opens that address, encoded, not nothing.
TEST(MessageRowView, OpensLinksWrittenWithCharactersAnAddressEncodes)
{
    const struct {
        const char* word;
        const char* markdown;
        const char* opened;
    } cases[] = {
        {"spaced", "[spaced](<https://example.com/my paper.pdf>)",
         "https://example.com/my%20paper.pdf"},
        {"query", "[query](https://example.com/runs?tags=[lr]&metric=loss|acc)",
         "https://example.com/runs?tags=[lr]&metric=loss%7Cacc"},
        {"percent", "[percent](https://example.com/100%/done)", "https://example.com/100%25/done"},
        {"quoted", "[quoted](https://example.com/say\"hi\")", "https://example.com/say%22hi%22"},
        // Encoding makes nothing openable that was refused: the scheme still decides.
        {"script", "[script](<javascript:alert('a b')>)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        Row row(std::string("Open ") + c.markdown + " now.");
        row.send(QEvent::MouseMove, row.at(c.word), Qt::NoButton);
        EXPECT_EQ(row.view.cursor().shape(), Qt::PointingHandCursor);
        row.click(row.at(c.word));
        std::vector<std::string> opened;
        for (const QUrl& url : row.opened)
            opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        EXPECT_EQ(opened,
                  c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace tollin
