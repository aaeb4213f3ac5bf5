#include "SettingText.h"

#include "../ui/Grabs.h"
#include "Palette.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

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

} // namespace
} // namespace tollin
