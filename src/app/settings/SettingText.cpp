#include "SettingText.h"

#include "Palette.h"
#include "Typography.h"

#include <QEvent>
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>
#include <optional>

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

// A label that remembers its sizes: a search shows and hides rows at every keystroke,
// and each pass of the column's layouts would otherwise lay the text out again for each size.
class SizedLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        forgetOnChange();
        for (const auto& [known, height] : m_heights)
            if (known == width)
                return height;
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() == 8)
            m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }

    QSize sizeHint() const override
    {
        forgetOnChange();
        if (!m_sizeHint.isValid())
            m_sizeHint = QLabel::sizeHint();
        return m_sizeHint;
    }

    QSize minimumSizeHint() const override
    {
        forgetOnChange();
        if (!m_minimumSizeHint.isValid())
            m_minimumSizeHint = QLabel::minimumSizeHint();
        return m_minimumSizeHint;
    }

protected:
    // True (and every size forgotten) when what the sizes follow changed since they were taken.
    bool forgetOnChange() const
    {
        Shape now{text(), font(), contentsMargins(), sizePolicy(), wordWrap(), margin(), indent(),
                  alignment()};
        if (m_shape == now)
            return false;
        m_shape = std::move(now);
        m_heights.clear();
        m_sizeHint = m_minimumSizeHint = QSize();
        return true;
    }

private:
    struct Shape {
        QString text;
        QFont font;
        QMargins margins;
        QSizePolicy policy;
        bool wraps = false;
        int margin = 0;
        int indent = -1;
        Qt::Alignment alignment;
        bool operator==(const Shape&) const = default;
    };

    mutable std::optional<Shape> m_shape;
    mutable std::vector<std::pair<int, int>> m_heights;
    mutable QSize m_sizeHint;
    mutable QSize m_minimumSizeHint;
};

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
    return setUpRoleLabel(new SizedLabel(parent), text, font, role);
}

void recolourRoleLabels(QWidget* root)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->property(kRole).isValid())
            applyRole(label);
}

namespace {

// The selectable detail. Qt's label lays its whole text out again at every paint; a search
// paints dozens of details at each keystroke. Until the person selects something (or the
// label takes the focus, for a selection by keyboard), it draws from a copy of the text laid
// out once per width, which looks the same; from then on the label draws itself.
class DetailLabel : public SizedLabel {
public:
    using SizedLabel::SizedLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (hasFocus() || hasSelectedText()) {
            QLabel::paintEvent(event);
            return;
        }
        const QRect area = contentsRect();
        QTextDocument& document = laidOut(area.width());
        QPainter painter(this);
        painter.translate(area.topLeft());
        painter.setClipRect(QRect(QPoint(), area.size()));
        // The colours the label would take, enabled or not.
        QStyleOption option;
        option.initFrom(this);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = option.palette;
        if (isEnabled())
            context.palette.setColor(QPalette::Text, option.palette.color(foregroundRole()));
        context.clip = QRectF(QPoint(), area.size());
        document.documentLayout()->draw(&painter, context);
    }

private:
    QTextDocument& laidOut(int width)
    {
        if (m_copiedText != text() || m_copiedFont != font())
            m_laidOut.clear();
        m_copiedText = text();
        m_copiedFont = font();
        for (const auto& [known, document] : m_laidOut)
            if (known == width)
                return *document;
        // Set up as the label sets up its own: plain text, no margin, wrapped at words.
        auto document = std::make_unique<QTextDocument>();
        document->setDefaultFont(font());
        document->setDocumentMargin(0);
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        option.setAlignment(Qt::AlignLeft);
        document->setDefaultTextOption(option);
        document->setPlainText(text());
        document->setTextWidth(width);
        if (m_laidOut.size() == 2)
            m_laidOut.erase(m_laidOut.begin());
        m_laidOut.emplace_back(width, std::move(document));
        return *m_laidOut.back().second;
    }

    QString m_copiedText;
    QFont m_copiedFont;
    std::vector<std::pair<int, std::unique_ptr<QTextDocument>>> m_laidOut;
};

QLabel* wrapped(QLabel* label, const QString& text, const QFont& font, TextRole role)
{
    setUpRoleLabel(label, text, font, role);
    // Its height follows the width it is given (heightForWidth), so it never cuts a line.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

SettingText::SettingText(const Setting& setting, QWidget* parent)
    : QWidget(parent),
      m_title(wrapped(new SizedLabel(this), setting.title, systemFont(13, QFont::Medium),
                      TextRole::ink)),
      m_detail(wrapped(new DetailLabel(this), setting.detail, systemFont(13), TextRole::muted))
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
        m_hint = wrapped(new SizedLabel(this), *setting.hint, systemFont(11), TextRole::faint);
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
