#include "SettingText.h"

#include "../ui/Grabs.h"
#include "Palette.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace tollin {
namespace {

Setting settingWith(QString title, QString detail, std::optional<QString> hint)
{
    return {"id", std::move(title), std::move(detail), std::move(hint),
            Setting::Control::ofKind(Setting::Control::Kind::settingsFile)};
}

// What a label shows on screen: plain text shows its characters, rich text would hide the tags.
int shownWidth(const QLabel& label)
{
    QLabel probe;
    probe.setFont(label.font());
    probe.setTextFormat(label.textFormat());
    probe.setText(label.text());
    return probe.sizeHint().width();
}

TEST(SettingText, LinesWithAndWithoutAHint)
{
    SettingText two(settingWith("Theme", "Follows the system unless you pick one.", std::nullopt));
    EXPECT_EQ(two.findChildren<QLabel*>().size(), 2);
    EXPECT_EQ(two.hint(), nullptr);

    SettingText three(settingWith("Start in Auto", "A new session starts in Auto.",
                                  QStringLiteral("Pick Manual in the composer")));
    ASSERT_EQ(three.findChildren<QLabel*>().size(), 3);
    EXPECT_EQ(three.hint()->text(), "Pick Manual in the composer");
    EXPECT_EQ(three.title()->font().weight(), QFont::Medium);
    EXPECT_EQ(three.hint()->palette().color(QPalette::WindowText), Palette::faint());
    EXPECT_EQ(three.detail()->palette().color(QPalette::WindowText), Palette::muted());
}

TEST(SettingText, TextsShowAsWrittenAndOnlyTheDetailIsSelectable)
{
    const QString detail = QStringLiteral("<b>bold</b> and *_API_KEY and <a href=\"x\">link</a>");
    SettingText text(settingWith("<i>title</i>", detail, QStringLiteral("**hint**")));
    for (QLabel* label : {text.title(), text.detail(), text.hint()}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
    }
    EXPECT_EQ(text.detail()->text(), detail);
    // The tags take their room on screen: drawn, not read.
    QLabel rich;
    rich.setFont(text.detail()->font());
    rich.setText(detail);
    EXPECT_GT(shownWidth(*text.detail()), rich.sizeHint().width());

    EXPECT_TRUE(text.detail()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(text.title()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(text.hint()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(SettingText, ALongDetailWrapsWhole)
{
    const QString folders = QStringLiteral("/src/first\n/src/second\n/src/third");
    SettingText text(settingWith("Source folders", folders, std::nullopt));
    text.setFixedWidth(160);
    text.adjustSize();
    EXPECT_EQ(text.detail()->text(), folders);
    // Three lines at least, none cut.
    EXPECT_GE(text.detail()->height(), 3 * text.detail()->fontMetrics().lineSpacing());

    grabInBothAppearances("setting-text", [&](QWidget& sheet, Appearance) {
        auto* layout = new QVBoxLayout(&sheet);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(new SettingText(settingWith("Source folders", folders,
                                                      QStringLiteral("Agents start in the first."))));
        layout->addWidget(new SettingText(settingWith(
            "Pass API keys to agents",
            "Agents get ANTHROPIC_API_KEY, OPENAI_API_KEY and every other *_API_KEY from your "
            "login shell. <b>not bold</b>",
            std::nullopt)));
        sheet.setFixedWidth(360);
    });
}

// A folder's name may be one word wider than the settings column (a generated name, a hash);
// the row keeps to the column and cuts that word at its edge instead of widening the window.
TEST(SettingText, AWordWiderThanTheColumnAsksForNoWidth)
{
    const QString word(300, QLatin1Char('x'));
    const QString folder = QStringLiteral("/src/") + word;
    for (const auto& [title, detail, hint] :
         {std::tuple{QStringLiteral("Source folders"), folder, std::optional<QString>()},
          std::tuple{word, QStringLiteral("Agents start in the first."), std::optional<QString>()},
          std::tuple{QStringLiteral("Source folders"), QStringLiteral("Agents start here."),
                     std::optional<QString>(word)}}) {
        SettingText text(settingWith(title, detail, hint));
        EXPECT_LT(text.minimumSizeHint().width(), 100);
        text.setFixedWidth(200);
        text.adjustSize();
        // The word is whole in the label, for copying, and takes a line of its own.
        EXPECT_EQ(text.detail()->text(), detail);
        EXPECT_EQ(text.title()->text(), title);
        EXPECT_GE(text.height(), 2 * text.detail()->fontMetrics().lineSpacing());
    }
}

// The detail draws itself from a text laid out once per width until the person selects in it;
// whichever way it is drawn, it must look as the label it is.
TEST(SettingText, TheDetailLooksAsALabelAndSelectsByMouse)
{
    const QString details[] = {
        QStringLiteral("/src/first\n/src/second\n/src/a-folder-name-too-long-for-one-line-here"),
        QStringLiteral("Agents get ANTHROPIC_API_KEY, OPENAI_API_KEY and every other *_API_KEY "
                       "from your login shell. <b>not bold</b>"),
        QStringLiteral("Ünïcode, עברית and 日本語 in one wrapped sentence of a detail."),
    };
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(appearance);
        for (const QString& detail : details) {
            SCOPED_TRACE(appearanceName(appearance) + (": " + detail.toStdString()));
            SettingText text(settingWith("Title", detail, std::nullopt));
            text.setFixedWidth(180);
            text.show();
            text.adjustSize();
            QLabel* shown = text.detail();
            ASSERT_GT(shown->height(), 2 * shown->fontMetrics().lineSpacing()); // it wraps

            QLabel reference;
            reference.setTextFormat(Qt::PlainText);
            reference.setWordWrap(true);
            reference.setAlignment(Qt::AlignLeft | Qt::AlignTop);
            reference.setTextInteractionFlags(shown->textInteractionFlags());
            reference.setFont(shown->font());
            reference.setPalette(shown->palette());
            reference.setText(detail);
            reference.resize(shown->size());
            const auto picture = [](QWidget* widget) {
                return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            };
            const QImage drawn = picture(shown);
            EXPECT_EQ(drawn, picture(&reference));

            // A drag across the first line selects, and the selection shows.
            const QPoint from(1, shown->fontMetrics().lineSpacing() / 2);
            const QPoint to(shown->width() - 2, from.y());
            auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                QMouseEvent event(type, at, shown->mapToGlobal(at), Qt::LeftButton, buttons,
                                  Qt::NoModifier);
                QApplication::sendEvent(shown, &event);
            };
            send(QEvent::MouseButtonPress, from, Qt::LeftButton);
            send(QEvent::MouseMove, to, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, to, Qt::NoButton);
            ASSERT_TRUE(shown->hasSelectedText());
            EXPECT_TRUE(detail.startsWith(shown->selectedText()));
            EXPECT_NE(picture(shown), drawn);

            // Given up, the selection leaves the detail drawn as before.
            shown->setSelection(0, 0);
            shown->clearFocus();
            EXPECT_FALSE(shown->hasSelectedText());
            EXPECT_EQ(picture(shown), drawn);
        }
    }
}

} // namespace
} // namespace tollin
