/*
 * Drives a shown transcript view through changes of its tail-following state. It checks that each
 * real change signals once, that setting the current value again stays silent, and that a reveal
 * ends the following.
 */
#include "TranscriptView.h"

#include "DemoTranscript.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tollin {
namespace {

TEST(TranscriptView, FollowsTailSignalsOnlyOnChangeAndHandsOverReveals)
{
    const Typography typography(14, std::nullopt, AssetCatalogue::application(), Appearance::light);
    TranscriptView view(typography, Appearance::light);
    view.resize(640, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy changes(&view, &TranscriptView::followsTailChanged);
    view.setItems(DemoTranscript::items(120, 3), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.table().hasPending(); }));

    // The view follows its tail from the start, so this repeats the current value.
    view.setFollowsTail(true);
    EXPECT_EQ(changes.count(), 0);
    view.setFollowsTail(false);
    view.table().personScrollTo(0);
    EXPECT_EQ(changes.count(), 1);
    view.setFollowsTail(true);
    EXPECT_EQ(changes.count(), 2);
    // The bottom position need not be whole; the scroll position is that value rounded up.
    EXPECT_EQ(view.table().scrollY(), std::ceil(view.table().bottomPosition()));

    view.reveal({"demo-10", {}});
    EXPECT_FALSE(view.followsTail());
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.last().at(0).toBool(), false);
}

} // namespace
} // namespace tollin
