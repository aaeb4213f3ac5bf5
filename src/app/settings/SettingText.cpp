#include "SettingText.h"

#include "Palette.h"
#include "Typography.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tollin {

namespace {

const char* const kRole = "tollinTextRole";

QColor colourOf(TextRole role)
{
    switch (role) {
    case TextRole::ink: return Palette::ink();
    case TextRole::muted: return Palette::muted();
    case TextRole::faint: return Palette::faint();
    }
    return Palette::ink();
}

void applyRole(QLabel* label)
{
    const QColor color = colourOf(TextRole(label->property(kRole).toInt()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// Shows the text as written (titles, details, names and warnings are data: "<b>" or "*_API_KEY"
// show as they are) in the role's colour.
QLabel* setUpRoleLabel(QLabel* label, const QString& text, const QFont& font, TextRole role)
{
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setText(text);
    label->setFont(font);
    label->setProperty(kRole, int(role));
    applyRole(label);
    return label;
}

} // namespace

QLabel* roleLabel(const QString& text, const QFont& font, TextRole role, QWidget* parent)
{
    return setUpRoleLabel(new QLabel(parent), text, font, role);
}

void recolourRoleLabels(QWidget* root)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->property(kRole).isValid())
            applyRole(label);
}

namespace {

// A wrapped label that remembers its height for the last widths asked: a search redraws the
// page at every keystroke, and each pass of its layouts would otherwise lay the text out again.
class WrappedLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        if (m_text != text() || m_font != font()) {
            m_text = text();
            m_font = font();
            m_heights.clear();
        }
        for (const auto& [known, height] : m_heights)
            if (known == width)
                return height;
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() == 4)
            m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }

private:
    mutable QString m_text;
    mutable QFont m_font;
    mutable std::vector<std::pair<int, int>> m_heights;
};

QLabel* plainLabel(const QString& text, const QFont& font, TextRole role, QWidget* parent)
{
    QLabel* label = setUpRoleLabel(new WrappedLabel(parent), text, font, role);
    // Its height follows the width it is given (heightForWidth), so it never cuts a line.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

SettingText::SettingText(const Setting& setting, QWidget* parent)
    : QWidget(parent),
      m_title(plainLabel(setting.title, systemFont(13, QFont::Medium), TextRole::ink, this)),
      m_detail(plainLabel(setting.detail, systemFont(13), TextRole::muted, this))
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
        m_hint = plainLabel(*setting.hint, systemFont(11), TextRole::faint, this);
        layout->addSpacing(2);
        layout->addWidget(m_hint);
    }
    // Given more height than the texts need, the lines keep their spacing at the top.
    layout->addStretch(1);
}

void SettingText::setSetting(const Setting& setting)
{
    if (m_title->text() != setting.title)
        m_title->setText(setting.title);
    if (m_detail->text() != setting.detail)
        m_detail->setText(setting.detail);
    // A row keeps its id, and with it whether it has a hint; only the words may change.
    if (m_hint && setting.hint && m_hint->text() != *setting.hint)
        m_hint->setText(*setting.hint);
}

void SettingText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        recolourRoleLabels(this);
    QWidget::changeEvent(event);
}

} // namespace tollin
