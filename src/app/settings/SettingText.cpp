#include "SettingText.h"

#include "Palette.h"
#include "Typography.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tollin {

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Titles and details are data: "<b>" or "*_API_KEY" must show as they are written.
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setText(text);
    label->setFont(font);
    // Its height follows the width it is given (heightForWidth), so it never cuts a line.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void colour(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

} // namespace

SettingText::SettingText(const Setting& setting, QWidget* parent)
    : QWidget(parent),
      m_title(plainLabel(setting.title, systemFont(13, QFont::Medium), this)),
      m_detail(plainLabel(setting.detail, systemFont(13), this))
{
    // Only the detail (a path, a list of folders) is for copying.
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detail->setCursor(Qt::IBeamCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_detail);
    if (setting.hint) {
        m_hint = plainLabel(*setting.hint, systemFont(11), this);
        layout->addSpacing(2);
        layout->addWidget(m_hint);
    }
    // Given more height than the texts need, the lines keep their spacing at the top.
    layout->addStretch(1);
    applyColours();
}

void SettingText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColours();
    QWidget::changeEvent(event);
}

void SettingText::applyColours()
{
    colour(m_title, Palette::ink());
    colour(m_detail, Palette::muted());
    if (m_hint)
        colour(m_hint, Palette::faint());
}

} // namespace tollin
