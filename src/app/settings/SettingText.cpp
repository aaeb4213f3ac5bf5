#include "SettingText.h"

#include "Palette.h"
#include "TintedLabel.h"
#include "Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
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
        // Wrapped, a path or a warning may hold one word wider than the settings column: it is
        // cut at the label's edge instead of widening the window.
        if (!m_minimumSizeHint.isValid())
            m_minimumSizeHint = wordWrap() ? fittingMinimumSize(*this) : QLabel::minimumSizeHint();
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
// label takes the focus, for a selection by keyboard), it draws the glyphs of its text laid
// out and shaped once per width, which looks the same; from then on the label draws itself.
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
        const LaidOut& text = laidOut(area.width());
        QPainter painter(this);
        painter.translate(area.topLeft());
        painter.setClipRect(QRect(QPoint(), area.size()));
        // The colour the label would take, enabled or not.
        QStyleOption option;
        option.initFrom(this);
        painter.setPen(isEnabled() ? option.palette.color(foregroundRole())
                                   : option.palette.color(QPalette::Text));
        for (const auto& [at, run] : text.runs)
            painter.drawGlyphRun(at, run);
    }

private:
    // The text's glyphs at one width, each run placed as the label's own document places it:
    // drawing them shapes nothing (a document drawn shapes its lines again at every paint).
    struct LaidOut {
        int width = 0;
        std::vector<std::pair<QPointF, QGlyphRun>> runs;
    };

    const LaidOut& laidOut(int width)
    {
        if (m_copiedText != text() || m_copiedFont != font())
            m_laidOut.clear();
        m_copiedText = text();
        m_copiedFont = font();
        for (const LaidOut& known : m_laidOut)
            if (known.width == width)
                return known;
        // Set up as the label sets up its own: plain text, no margin, wrapped at words.
        QTextDocument document;
        document.setDefaultFont(font());
        document.setDocumentMargin(0);
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        option.setAlignment(Qt::AlignLeft);
        document.setDefaultTextOption(option);
        document.setPlainText(text());
        document.setTextWidth(width);
        // Lays every block out now (a document lays out only as far as it is asked for).
        document.documentLayout()->blockBoundingRect(document.lastBlock());
        // The document lets go of its glyphs once laid out; each block is shaped again here,
        // broken where the document broke it and placed where it placed it.
        LaidOut laid{width, {}};
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* placed = block.layout();
            QTextLayout layout(block.text(), font());
            layout.setTextOption(placed->textOption());
            layout.beginLayout();
            for (int i = 0; i < placed->lineCount(); ++i) {
                const QTextLine model = placed->lineAt(i);
                QTextLine line = layout.createLine();
                line.setNumColumns(model.textLength());
                line.setPosition(model.position());
            }
            layout.endLayout();
            for (const QGlyphRun& run : layout.glyphRuns())
                laid.runs.emplace_back(placed->position(), run);
        }
        if (m_laidOut.size() == 2)
            m_laidOut.erase(m_laidOut.begin());
        m_laidOut.push_back(std::move(laid));
        return m_laidOut.back();
    }

    QString m_copiedText;
    QFont m_copiedFont;
    std::vector<LaidOut> m_laidOut;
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
