#include "Reveal.h"

#include "Motion.h"
#include "MotionReset.h"
#include "OnboardingView.h"
#include "SettingsStore.h"
#include "TemporaryFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::MotionReset;

// Lines arrive 0.07 s apart after 0.12 s; under reduced motion at once and only fading.
TEST(Reveal, LinesArriveOneAfterAnother)
{
    MotionReset reset;
    const double starts[] = {0.12, 0.19, 0.26, 0.33, 0.40};
    for (int order = 0; order < 5; ++order) {
        RevealEffect reveal(order, true, 0);
        EXPECT_NEAR(reveal.delay(), starts[order], 1e-9);
        EXPECT_EQ(reveal.blurRadius(), 6);
        EXPECT_EQ(reveal.shift(), 24);
    }
    EXPECT_NEAR(RevealEffect(1, true, 0.5).delay(), 0.69, 1e-9);
    EXPECT_EQ(RevealEffect(0, false, 0).shift(), -24);

    Motion::shared().setReduced(true);
    RevealEffect still(3, false, 0.5);
    EXPECT_EQ(still.delay(), 0);
    EXPECT_EQ(still.blurRadius(), 0);
    EXPECT_EQ(still.shift(), 0);
    EXPECT_FALSE(still.isShown());

    Motion::shared().setReduced(false);
    Motion::shared().setFrozen(true);
    EXPECT_TRUE(RevealEffect(2, true, 0).isShown());
}

// How long a test waits at most for a reveal or a leaving picture to settle. The courses last
// well under a second; a loaded machine under the sanitizers may paint them far more slowly,
// and nothing here measures their speed.
constexpr int kSettleMilliseconds = 10000;

// The blur of a leaving picture half way through its course; read from the animation itself,
// since a loaded machine may deliver no frame between the start and the end.
double halfway(LeavingPicture* picture)
{
    auto* course = picture->findChild<QVariantAnimation*>();
    const int now = course->currentTime();
    course->pause();
    course->setCurrentTime(course->duration() / 2);
    const double blur = picture->blurRadius();
    course->setCurrentTime(now); // so that it still ends after the pictures that left before it
    course->resume();
    return blur;
}

// A started line is hidden until its delay has passed, then settles sharp and in place.
TEST(Reveal, AStartedLineSettles)
{
    MotionReset reset;
    QLabel label("Train models of your own.");
    auto* reveal = new RevealEffect(0, true, 0);
    label.setGraphicsEffect(reveal);
    label.show();
    reveal->start();
    QTest::qWait(60);
    EXPECT_EQ(reveal->progress(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reveal->isShown(); }, kSettleMilliseconds));
    EXPECT_EQ(reveal->blurRadius(), 0);
    EXPECT_EQ(reveal->shift(), 0);
}

TEST(Reveal, ABlurSpreadsLightAndKeepsItsSize)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 18; y < 22; ++y)
        for (int x = 18; x < 22; ++x)
            image.setPixel(x, y, qRgba(255, 255, 255, 255));
    EXPECT_EQ(blurredImage(image, 0.2), image);
    const QImage blurred = blurredImage(image, 6);
    EXPECT_EQ(blurred.size(), image.size());
    EXPECT_LT(qAlpha(blurred.pixel(20, 20)), 255);
    EXPECT_GT(qAlpha(blurred.pixel(16, 20)), 0);
    EXPECT_EQ(qAlpha(blurred.pixel(0, 0)), 0);
}

// Each move lets the new page's lines arrive in their order and direction; the screenshot mode
// leaves them plain.
TEST(Reveal, TheIntroductionRevealsEachPage)
{
    MotionReset reset;
    test::TemporaryFolder folder;
    SettingsStore store{folder / "settings.toml", [] { return QStringList(); }};
    OnboardingView view(OnboardingStep::lab, {}, {}, store);
    view.setToolCheck([] { return MissingTools(); });
    view.resize(1280, 800);
    view.show();
    auto revealOf = [](QWidget* widget) {
        return dynamic_cast<RevealEffect*>(widget->graphicsEffect());
    };
    ASSERT_NE(revealOf(view.titleLabel()), nullptr);
    // The first page waits half a second longer; the title is its second line.
    EXPECT_NEAR(revealOf(view.titleLabel())->delay(), 0.5 + 0.12 + 0.07, 1e-9);
    view.advance(+1);
    view.advance(+1);
    EXPECT_NEAR(revealOf(view.counterLabel())->delay(), 0.12, 1e-9);
    EXPECT_NEAR(revealOf(view.titleLabel())->delay(), 0.19, 1e-9);
    EXPECT_EQ(revealOf(view.titleLabel())->shift(), 24);
    view.advance(-1);
    EXPECT_NEAR(revealOf(view.titleLabel())->delay(), 0.12, 1e-9);
    EXPECT_EQ(revealOf(view.titleLabel())->shift(), -24);

    // The page left behind fades and blurs out over the new one, then goes.
    QPointer<LeavingPage> leaving = view.findChildren<LeavingPage*>().last();
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->geometry(), view.rect());
    EXPECT_GT(halfway(leaving), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !leaving; }, kSettleMilliseconds));
    EXPECT_TRUE(view.findChildren<LeavingPage*>().isEmpty());
    Motion::shared().setReduced(true);
    view.advance(+1);
    leaving = view.findChildren<LeavingPage*>().last();
    ASSERT_TRUE(leaving);
    EXPECT_EQ(halfway(leaving), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !leaving; }, kSettleMilliseconds));
    Motion::shared().setReduced(false);

    Motion::shared().setFrozen(true);
    view.advance(+1);
    EXPECT_TRUE(view.findChildren<LeavingPage*>().isEmpty());
    OnboardingView still(OnboardingStep::harness, {}, {}, store);
    still.setToolCheck([] { return MissingTools(); });
    still.show();
    EXPECT_EQ(still.titleLabel()->graphicsEffect(), nullptr);
}

// A note or the idea field that comes while the page stays arrives from 8 above, blurred, and
// leaves the same way; a note that only changes its words does not move. Under reduced motion and
// in the screenshot mode they simply appear and go.
TEST(Reveal, RowsComeAndGoWhileThePageStays)
{
    MotionReset reset;
    test::TemporaryFolder folder;
    SettingsStore store{folder / "settings.toml", [] { return QStringList(); }};
    struct Row {
        const char* name;
        bool reduced;
        bool frozen;
    };
    for (const Row& row : {Row{"moving", false, false}, Row{"reduced", true, false},
                           Row{"frozen", false, true}}) {
        SCOPED_TRACE(row.name);
        Motion::shared().setReduced(row.reduced);
        Motion::shared().setFrozen(row.frozen);
        const bool moves = !row.reduced && !row.frozen;
        OnboardingView view(OnboardingStep::place, {}, {}, store);
        view.setToolCheck([] { return MissingTools(); });
        view.resize(1280, 800);
        view.show();
        // The arrival of a row: from 8 above; a page's reveal comes from the side.
        auto arriving = [](QWidget* widget) -> RevealEffect* {
            auto* effect = dynamic_cast<RevealEffect*>(widget->graphicsEffect());
            return effect && effect->offset().y() < 0 ? effect : nullptr;
        };
        auto leavingRows = [&] { return view.findChildren<LeavingRow*>(); };

        view.togglePlace(TrainingPlace::cloud);
        RevealEffect* note = arriving(view.noteLabel());
        EXPECT_EQ(note != nullptr, moves);
        if (note) {
            EXPECT_EQ(note->offset(), QPointF(0, -8));
            EXPECT_EQ(note->blurRadius(), 6);
            EXPECT_EQ(note->delay(), 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return note->isShown(); }, kSettleMilliseconds));
            EXPECT_EQ(note->offset(), QPointF());
        }
        view.togglePlace(TrainingPlace::ownGPUs); // other words, the same note
        if (note) {
            EXPECT_EQ(view.noteLabel()->graphicsEffect(), note);
        }
        EXPECT_TRUE(leavingRows().isEmpty());
        view.togglePlace(TrainingPlace::cloud);
        view.togglePlace(TrainingPlace::ownGPUs);
        EXPECT_TRUE(view.noteLabel()->text().isEmpty()); // the note is gone at once ...
        ASSERT_EQ(leavingRows().size(), moves ? 1 : 0);  // ... and its picture leaves
        if (moves) {
            QPointer<LeavingRow> leaving = leavingRows().first();
            EXPECT_GT(halfway(leaving), 2);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !leaving; }, kSettleMilliseconds));
        }

        view.advance(+2);
        view.chooseStarter(Starter::own);
        EXPECT_TRUE(view.ideaField()->isVisible());
        EXPECT_EQ(arriving(view.ideaField()->parentWidget()) != nullptr, moves);
        view.chooseStarter(Starter::own);
        EXPECT_FALSE(view.ideaField()->isVisible());
        EXPECT_EQ(leavingRows().size(), moves ? 1 : 0);
        // A page that comes brings its rows with it, no row moves of their own.
        view.chooseStarter(Starter::own);
        QGraphicsEffect* const before = view.ideaField()->parentWidget()->graphicsEffect();
        view.advance(-1);
        view.advance(+1);
        EXPECT_EQ(view.ideaField()->parentWidget()->graphicsEffect(), before);
        EXPECT_EQ(leavingRows().size(), moves ? 1 : 0); // only the one of before
    }
}

} // namespace
} // namespace tollin
