#include "TintedLabel.h"

#include "Elision.h"
#include "Typography.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

namespace tollin {
namespace {

QString words(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += i % 3 == 0 ? QStringLiteral("Wide ") : QStringLiteral("illicit ");
    return text;
}

// Eliding the part gives what eliding the whole text gives, in each mode and width, for texts
// that fit, that are cut just past the width and that run far past it.
TEST(Elision, ThePartElidesAsTheWholeText)
{
    const QFontMetricsF metrics(QFont(QStringLiteral("Sans"), 7));
    const QString texts[] = {QString(), QStringLiteral("a"), words(3), words(40), words(400),
                             QString(300, u'.'), QString(300, u'i') + QString(300, u'W')};
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
        for (const double width : {0.0, 1.0, 9.5, 40.0, 160.0, 333.0, 900.0}) {
            for (const QString& text : texts) {
                EXPECT_EQ(metrics.elidedText(elisionPart(text, width, mode), mode, width),
                          metrics.elidedText(text, mode, width))
                    << int(mode) << " " << width << " " << text.size();
            }
        }
    }
    EXPECT_EQ(elisionPart(words(400), 100, Qt::ElideNone), words(400));
    EXPECT_EQ(elisionPart(words(400), 100, Qt::ElideRight).size(), 66);
}

// The paper reader shows a paper's title from the paper service in an eliding label, and the
// service's answers are read up to 32 MB. The label shows a line's worth of it: shaping all of it
// on every paint stalled the window, and this test ran into its time-out.
TEST(TintedLabel, AnElidedTextOfMegabytesShowsAsItsFirstLine)
{
    const QString huge = words(3'000'000) + QStringLiteral("\nsecond line");
    const QString line = words(200);
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft}) {
        TintedLabel big(huge, Tint::ink, 13);
        TintedLabel small(mode == Qt::ElideLeft ? huge.section(u'\n', 0, 0).right(line.size())
                                                : line,
                          Tint::ink, 13);
        for (TintedLabel* label : {&big, &small}) {
            label->setElideMode(mode);
            label->resize(300, 24);
        }
        const QString shown = small.shownText();
        EXPECT_TRUE(shown.endsWith(u'…') || shown.startsWith(u'…')) << shown.toStdString();
        // Drawn again, as a window does when it is shown, resized or hovered.
        for (int paint = 0; paint < 2; ++paint) {
            EXPECT_EQ(big.shownText(), shown);
            EXPECT_EQ(big.grab().toImage(), small.grab().toImage());
        }
    }
}

// The paper reader's title bar lays its eliding title out again whenever its row changes (a
// search shown, a bookmark failing): the label's wish for the title's whole width was measured
// over all of a title of megabytes each time, seconds for every 2 MB, and the window stalled.
// It asks for the room all the screens give at most, as a label with the title cut there does.
TEST(TintedLabel, AnElidedTextOfMegabytesAsksForTheScreensWidthAtMost)
{
    const QString huge = words(3'000'000) + QStringLiteral("\nsecond line");
    for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
        SCOPED_TRACE(int(mode));
        TintedLabel big(huge, Tint::ink, 13);
        const int screens = big.screen()->virtualGeometry().width();
        const QString firstLine = huge.section(u'\n', 0, 0);
        const QString cut = mode == Qt::ElideLeft ? firstLine.right(screens)
                            : mode == Qt::ElideMiddle
                                ? firstLine.left(screens) + firstLine.right(screens)
                                : firstLine.left(screens);
        TintedLabel part(cut, Tint::ink, 13);
        big.setElideMode(mode);
        part.setElideMode(mode);
        // Asked again, as a layout does after each change of its row.
        for (int layout = 0; layout < 3; ++layout) {
            big.updateGeometry();
            EXPECT_GE(big.sizeHint().width(), screens);
            EXPECT_EQ(big.sizeHint(), part.sizeHint());
        }
    }
}

// An eliding label given the width it asks for shows its whole text: a run's result beside its
// status ("val_loss 2.125") read "val_loss 2.1…" with room to spare, the width asked for being
// the text's rounded down where the text is drawn at its fractional width.
TEST(TintedLabel, AnElidedTextShowsWholeAtTheWidthItAsksFor)
{
    const QString texts[] = {QStringLiteral("val_loss 2.125"), QStringLiteral("accuracy 0.8731"),
                             QStringLiteral("Draft 3B, 6 tokens, rerun"),
                             QStringLiteral("Scaling Laws for Neural Language Models")};
    for (const QFont& font : {monospacedFont(11), monospacedFont(13), systemFont(12),
                              systemFont(13, QFont::Medium), systemFont(15, QFont::DemiBold)}) {
        for (const QString& text : texts) {
            for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle}) {
                TintedLabel label(text, Tint::ink, 12);
                label.setFont(font);
                label.setElideMode(mode);
                label.resize(label.sizeHint());
                EXPECT_EQ(label.shownText().toStdString(), text.toStdString())
                    << font.family().toStdString() << " " << font.pointSizeF() << " " << int(mode);
            }
        }
    }
}

} // namespace
} // namespace tollin
