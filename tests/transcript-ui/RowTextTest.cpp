#include "RowHeightCache.h"
#include "RowText.h"
#include "TextMeasurer.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <QThread>

#include <gtest/gtest.h>

namespace tollin {
namespace {

Typography typography()
{
    return Typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
}

TranscriptItem agent(const std::string& text, std::int64_t revision = 0)
{
    return TranscriptItem("a", TranscriptItem::Agent{text}, revision);
}

const char* const table = "| name | value |\n|---|---|\n| alpha | 1 |\n";

TEST(RowText, RendersOncePerRevisionAndRoundedWidthWhenTheTextDependsOnIt)
{
    RowText rows(typography());
    const auto first = rows.text(agent("Plain *words*."), 500);
    EXPECT_EQ(rows.text(agent("Plain *words*."), 500), first);
    // Text that reads the same at any width is not made again for a resize.
    EXPECT_EQ(rows.text(agent("Plain *words*."), 320), first);
    EXPECT_EQ(rows.renders(), 1);
    const auto next = rows.text(agent("Plain *words*, more.", 1), 320);
    EXPECT_NE(next, first);
    EXPECT_EQ(rows.renders(), 2);

    // A table is laid out for its width: 500.4 and 499.6 share the entry, 501 does not.
    RowText tables(typography());
    const auto at500 = tables.text(agent(table), 500.4);
    EXPECT_EQ(tables.text(agent(table), 499.6), at500);
    EXPECT_EQ(tables.renders(), 1);
    EXPECT_NE(tables.text(agent(table), 501), at500);
    EXPECT_EQ(tables.renders(), 2);
}

// The cache keeps the texts asked for most recently within its budget; a dropped one is made
// again when asked for, and a text that is still drawn stays alive with its row.
TEST(RowText, KeepsTheMostRecentTextsWithinItsBudget)
{
    RowText rows(typography(), 20000);
    std::vector<std::shared_ptr<const StyledText>> held;
    for (int i = 0; i < 40; ++i)
        held.push_back(rows.text(TranscriptItem("n" + std::to_string(i),
                                                TranscriptItem::Agent{"Some words in a row."}),
                                 500));
    EXPECT_LE(rows.bytes(), 20000u);
    EXPECT_LT(rows.count(), 40u);
    EXPECT_GE(rows.count(), 1u);
    EXPECT_EQ(rows.renders(), 40);
    const auto newest = rows.text(
        TranscriptItem("n39", TranscriptItem::Agent{"Some words in a row."}), 500);
    EXPECT_EQ(newest, held.back());
    EXPECT_EQ(rows.renders(), 40);
    const auto oldest =
        rows.text(TranscriptItem("n0", TranscriptItem::Agent{"Some words in a row."}), 500);
    EXPECT_NE(oldest, held.front());
    EXPECT_EQ(rows.renders(), 41);
    EXPECT_EQ(held.front()->text(), oldest->text());
}

// Revisions of one text of a lineage are written into the previous one's document, which then
// leaves the cache; what comes out measures as a fresh layout of the same text does.
TEST(TextMeasurer, WritesANewRevisionIntoThePreviousDocument)
{
    const Typography type = typography();
    RowText rows(type);
    TextMeasurer measurer;
    TextMeasurer fresh;
    std::string text = "A first paragraph that opens the reply.\n\nA second.\n\nA third one";
    std::shared_ptr<const LaidOutText> previous;
    for (int revision = 0; revision < 6; ++revision) {
        const auto styled = rows.text(agent(text, revision), 400);
        const auto laid = measurer.layout(styled, 400, "a");
        EXPECT_EQ(laid->size, fresh.measure(styled, 400)) << revision;
        if (previous) {
            EXPECT_EQ(laid->document, previous->document) << revision;
        }
        previous = laid;
        text += revision % 2 ? " grows" : "\n\nand another paragraph";
    }
    EXPECT_EQ(measurer.updates(), 5);
    EXPECT_EQ(measurer.count(), 1u);

    // Another width, or no lineage, makes a document of its own.
    const auto styled = rows.text(agent(text, 6), 400);
    EXPECT_NE(measurer.layout(styled, 300, "a")->document, previous->document);
    EXPECT_NE(measurer.layout(rows.text(agent(text, 7), 400), 400)->document, previous->document);
}

// Texts laid out together on pool threads: each comes back as one laid out where it was asked
// for, owned by the asking thread, and a text of a lineage still takes the next revision in place.
TEST(TextMeasurer, PreparesTextsOnSeveralThreadsAsOneByOne)
{
    const Typography type = typography();
    RowText rows(type);
    TextMeasurer measurer;
    TextMeasurer oneByOne;
    std::vector<TextMeasurer::Request> requests;
    std::vector<std::string> texts;
    for (int i = 0; i < 24; ++i) {
        std::string text = "Reply " + std::to_string(i) + ": the batch fit in memory";
        for (int line = 0; line < i % 5; ++line)
            text += "\n\n- a point with `code` and **weight** " + std::to_string(line);
        requests.push_back({rows.text(agent(text, i), 400), 400, "item-" + std::to_string(i)});
        texts.push_back(text);
    }
    requests.push_back(requests.front()); // asked for twice
    measurer.prepare(requests);
    EXPECT_EQ(measurer.layouts(), 24);
    for (const auto& request : requests) {
        const auto laid = measurer.layout(request.text, request.width, request.lineage);
        EXPECT_EQ(laid->document->thread(), QThread::currentThread());
        EXPECT_EQ(laid->size, oneByOne.measure(request.text, request.width));
    }
    EXPECT_EQ(measurer.layouts(), 24); // all were found

    const auto grown = rows.text(agent(texts[4] + " and more", 99), 400);
    const auto before = measurer.layout(requests[4].text, 400, "item-4")->document;
    measurer.prepare({{grown, 400, "item-4"}, {grown, 400, "item-4"}});
    EXPECT_EQ(measurer.layout(grown, 400, "item-4")->document, before);
}

TEST(RowText, MakesEachKindsText)
{
    const Typography type = typography();
    const StyledText plan = RowText::make(
        TranscriptItem::Plan{{{"Read", "completed", ""}, {"Write", "in_progress", ""},
                              {"Test", "pending", ""}}},
        type, 400);
    EXPECT_EQ(plan.text(), QString::fromUtf8("✓\tRead\n◐\tWrite\n○\tTest"));
    const TextAttributes* line0 = plan.attributesAt(0);
    const TextAttributes* line1 = plan.attributesAt(7);
    const TextAttributes* line2 = plan.attributesAt(plan.length() - 1);
    ASSERT_TRUE(line0 && line1 && line2);
    EXPECT_EQ(line0->color, type.muted);
    EXPECT_EQ(line1->color, type.ink);
    EXPECT_EQ(line2->color, type.ink);
    ASSERT_TRUE(line1->paragraph);
    EXPECT_EQ(line1->paragraph->headIndent, 20);
    EXPECT_EQ(line1->paragraph->tabStops.at(0).location, 20);

    EXPECT_EQ(RowText::make(TranscriptItem::Plan{}, type, 400).length(), 0);
    EXPECT_EQ(RowText::make(TranscriptItem::TurnEnd{3, 0, "answer"}, type, 400).length(), 0);

    const StyledText notice = RowText::make(TranscriptItem::Notice{"Stopped."}, type, 400);
    EXPECT_EQ(notice.text(), "Stopped.");
    EXPECT_EQ(notice.attributesAt(0)->color, type.muted);

    const StyledText thought = RowText::make(TranscriptItem::Thought{"Hm, [a](https://a.b)"},
                                             type, 400);
    for (int i = 0; i < thought.length(); ++i)
        EXPECT_EQ(thought.attributesAt(i)->color, type.muted) << i;

    const StyledText user = RowText::make(TranscriptItem::User{"Hello **you**"}, type, 400);
    ASSERT_TRUE(user.attributesAt(0)->paragraph);
    EXPECT_EQ(user.attributesAt(0)->paragraph->lineHeightMultiple, 1.0);
    EXPECT_EQ(user.attributesAt(0)->paragraph->lineSpacing, 4);
}

TEST(TextMeasurer, MeasuresLinesAndTheCodeBackgroundBelowThem)
{
    TextMeasurer measurer;
    EXPECT_EQ(measurer.measure(std::make_shared<StyledText>(), 300), QSizeF(0, 0));

    const Typography type = typography();
    auto line = std::make_shared<StyledText>(RowText::make(TranscriptItem::Notice{"One line"},
                                                           type, 300));
    const auto laid = measurer.layout(line, 300);
    const QSizeF size = laid->size;
    EXPECT_GT(size.width(), 20);
    EXPECT_LT(size.width(), 300);
    EXPECT_EQ(size.width(), std::ceil(size.width()));
    EXPECT_EQ(size.height(), std::ceil(laid->document->size().height()));

    // A message that ends in a code block: its background, 10 below the last line, is part of
    // the height, or the row would clip it.
    auto code = std::make_shared<StyledText>(
        RowText::make(TranscriptItem::Agent{"Run:\n\n```\nmake test\n```"}, type, 300));
    const auto coded = measurer.layout(code, 300);
    QTextBlock last = coded->document->lastBlock();
    while (last.isValid() && last.length() <= 1)
        last = last.previous();
    const QTextLine lastLine = last.layout()->lineAt(last.layout()->lineCount() - 1);
    const double textBottom = last.layout()->position().y() + lastLine.y() + lastLine.height();
    EXPECT_GE(coded->size.height(), textBottom + 10);
}

TEST(TextMeasurer, LaysATextOutOncePerRoundedWidthWithinItsBudget)
{
    const Typography type = typography();
    auto text = std::make_shared<StyledText>(RowText::make(TranscriptItem::Notice{"x"}, type, 1));
    TextMeasurer measurer;
    const auto first = measurer.layout(text, 700);
    EXPECT_EQ(measurer.layout(text, 700.3), first);
    EXPECT_NE(measurer.layout(text, 701), first);
    EXPECT_EQ(measurer.layouts(), 2);

    // A small budget keeps only the most recent layouts; a dropped one is made again on demand,
    // while the row that still draws it keeps its copy alive.
    TextMeasurer small(10000);
    std::vector<std::shared_ptr<const LaidOutText>> held;
    for (int i = 0; i < 20; ++i)
        held.push_back(small.layout(
            std::make_shared<StyledText>(RowText::make(TranscriptItem::Notice{"a few words"},
                                                       type, 200)),
            200));
    EXPECT_LE(small.bytes(), 10000u);
    EXPECT_LT(small.count(), 20u);
    EXPECT_GE(small.count(), 1u);
    EXPECT_GT(held.front()->size.width(), 0);
}

TEST(RowHeightCache, MeasuresOncePerRevisionAndRoundedWidth)
{
    RowHeightCache heights;
    int calls = 0;
    auto measure = [&](const TranscriptItem&, double width) {
        ++calls;
        return width / 10;
    };
    struct Ask {
        std::int64_t revision;
        double width;
        int callsAfter;
    };
    const Ask asks[] = {
        {0, 700, 1}, {0, 700, 1}, {0, 700.3, 1}, {0, 699.6, 1},
        {0, 701, 2}, {1, 701, 3}, {1, 701.4, 3}, {1, 700.5, 3}, // 700.5 rounds up to 701
    };
    for (const Ask& ask : asks) {
        heights.height(agent("x", ask.revision), ask.width, measure);
        EXPECT_EQ(calls, ask.callsAfter) << ask.revision << " at " << ask.width;
    }
    EXPECT_EQ(heights.height(agent("x", 1), 701, measure), 70.1);

    // Heights stay per width: going back to a width measured before measures nothing, until
    // more widths than are kept push it out.
    const double widths[] = {600, 701, 500, 400, 300};
    const int callsAfter[] = {4, 4, 5, 6, 7};
    for (std::size_t i = 0; i < std::size(widths); ++i) {
        heights.height(agent("x", 1), widths[i], measure);
        EXPECT_EQ(calls, callsAfter[i]) << widths[i];
    }
    EXPECT_EQ(heights.find(agent("x", 1), 701), std::nullopt); // the first measured of five
    EXPECT_EQ(heights.find(agent("x", 1), 600), 60.0);
    EXPECT_EQ(heights.find(agent("x", 1), 500.2), 50.0);
    EXPECT_EQ(heights.find(agent("x", 2), 500), std::nullopt);
    heights.clear();
    heights.height(agent("x", 1), 701, measure);
    EXPECT_EQ(calls, 8);
}

} // namespace
} // namespace tollin
