#include "PermissionSheet.h"

#include "ActionText.h"
#include "ButtonStyles.h"
#include "Elision.h"
#include "Palette.h"
#include "ToolTitle.h"
#include "Typography.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace tollin {

namespace {

using Kind = PermissionOptionKind::Case;

constexpr int sheetWidth = 440;
constexpr int toolMaxHeight = 320;

// The width inside the sheet's margins.
int innerWidth(const QLayout& stack)
{
    const QMargins margins = stack.contentsMargins();
    return sheetWidth - margins.left() - margins.right();
}

bool allows(const PermissionOption& option)
{
    return option.kind.kind() == Kind::allowOnce || option.kind.kind() == Kind::allowAlways;
}

std::optional<std::string> firstOf(const std::vector<PermissionOption>& options, Kind kind)
{
    for (const PermissionOption& option : options)
        if (option.kind.kind() == kind)
            return option.optionId;
    return std::nullopt;
}

// The tool call's text on a rounded surface; selectable so it can be copied. A tool call may
// hold megabytes (a here-document that writes a data file): the text is laid out a block at a
// time as it comes into view, never whole, and the box's height is measured from its first
// lines only. Words are kept whole; one wider than the box scrolls sideways to its end.
class ToolBox : public QPlainTextEdit {
public:
    explicit ToolBox(QWidget* parent) : QPlainTextEdit(parent)
    {
        setReadOnly(true);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Its caret shows once the person clicks into the text, as in a label.
        setFocusPolicy(Qt::ClickFocus);
        setTabChangesFocus(true);
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFont(monospacedFont(13));
        document()->setDocumentMargin(padding);
        viewport()->setAutoFillBackground(false);
    }

    // How tall the box stands with the text laid out `width` wide, and whether a word is wider
    // than that: its lines laid out as the box lays them out, counted from the top no further
    // than `limit`. The box shows its last line as in full view with a pixel to spare below it.
    std::pair<int, bool> extentWithin(int width, int limit) const
    {
        const qreal margin = document()->documentMargin();
        qreal height = 2 * margin + 1;
        bool wider = false;
        for (QTextBlock block = document()->firstBlock(); block.isValid() && height <= limit;
             block = block.next()) {
            QTextLayout lines(block.text(), document()->defaultFont());
            lines.setTextOption(document()->defaultTextOption());
            lines.beginLayout();
            for (QTextLine line = lines.createLine(); line.isValid() && height <= limit;
                 line = lines.createLine()) {
                line.setLeadingIncluded(true);
                line.setLineWidth(width - 2 * margin);
                height += line.height() + std::min(0, qCeil(line.leading()));
                wider = wider || line.naturalTextWidth() + 2 * margin > width;
            }
            lines.endLayout();
        }
        return {qCeil(height), wider};
    }

    // Shows the text from its top. A word of thousands of characters (a line of data with no
    // space in it) is broken where the box ends: kept whole, it would stretch over tens of
    // thousands of pixels, and every paint would draw it whole. Copied, it stays one word.
    void setCommand(const QString& text)
    {
        constexpr qsizetype longestWhole = 4096;
        qsizetype word = 0;
        bool breaksWords = false;
        for (const QChar c : text) {
            word = c.isSpace() ? 0 : word + 1;
            if (word > longestWhole) {
                breaksWords = true;
                break;
            }
        }
        setWordWrapMode(breaksWords ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
        setPlainText(text);
    }

    static constexpr int padding = 10;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The surface scrolls with the text: its corners are drawn where the text begins and
        // ends, out of sight while the text goes on past an edge.
        const QScrollBar* across = horizontalScrollBar();
        const QScrollBar* down = verticalScrollBar();
        const int beyond = 8;
        QRectF surface(viewport()->rect());
        surface.setLeft(-across->value());
        surface.setWidth(std::max<qreal>(viewport()->width(),
                                         document()->documentLayout()->documentSize().width()));
        if (down->value() > down->minimum())
            surface.setTop(-beyond);
        if (down->value() < down->maximum())
            surface.setBottom(surface.bottom() + beyond);
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(surface, 4, 4);
        painter.fillPath(shape, Palette::surface());
        painter.end();
        QPlainTextEdit::paintEvent(event);
    }
};

} // namespace

PermissionSheet::PermissionSheet(QString harness, RequestPermissionParams request,
                                 AnswerAction answer, QWidget* parent,
                                 std::chrono::milliseconds armingDelay)
    : QDialog(parent)
    , m_harness(std::move(harness))
    , m_request(std::move(request))
    , m_answer(std::move(answer))
    , m_arming(armingDelay)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_harness);
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(systemFont(13, QFont::DemiBold));
    stack->addWidget(m_title);
    // A long command scrolls inside its box: the answers stay on the screen below it. A word
    // wider than the box (a path, a URL) is kept whole so the command copies as it is; the box
    // scrolls sideways to it, since no part of what is allowed may be out of reach.
    m_tool = new ToolBox(this);
    stack->addWidget(m_tool);
    m_row = new QHBoxLayout;
    m_row->setSpacing(8);
    stack->addLayout(m_row);

    // The keys are actions of the sheet's own window, so nothing behind the sheet hears them,
    // and a held key repeats no answer.
    m_return = new QAction(this);
    m_return->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_return->setAutoRepeat(false);
    connect(m_return, &QAction::triggered, this, [this] {
        if (m_defaultButton && m_arming.armed())
            m_defaultButton->click();
    });
    addAction(m_return);
    m_escape = new QAction(this);
    m_escape->setShortcut(QKeySequence(Qt::Key_Escape));
    m_escape->setAutoRepeat(false);
    connect(m_escape, &QAction::triggered, this, &PermissionSheet::escape);
    addAction(m_escape);
    connect(&m_arming, &ReturnArming::armedChanged, this, &PermissionSheet::updateReturn);

    build();
    recolour();
}

std::vector<PermissionOption>
PermissionSheet::orderedOptions(const std::vector<PermissionOption>& options)
{
    std::vector<PermissionOption> ordered = options;
    std::stable_partition(ordered.begin(), ordered.end(), allows);
    return ordered;
}

std::optional<std::string>
PermissionSheet::defaultOptionId(const std::vector<PermissionOption>& options)
{
    return firstOf(options, Kind::allowOnce);
}

std::optional<std::string>
PermissionSheet::cancelOptionId(const std::vector<PermissionOption>& options)
{
    return firstOf(options, Kind::rejectOnce);
}

QString PermissionSheet::toolText(const ToolCallUpdate& toolCall)
{
    if (!toolCall.title)
        return QString::fromStdString(toolCall.toolCallId);
    if (std::optional<std::string> lab = ToolTitle::labTool(*toolCall.title))
        return QString::fromStdString(*lab);
    return QString::fromStdString(*toolCall.title);
}

void PermissionSheet::setRequest(RequestPermissionParams request)
{
    const bool anotherCall = request.toolCall.toolCallId != m_request.toolCall.toolCallId;
    m_request = std::move(request);
    m_answered = false;
    build();
    if (anotherCall)
        m_arming.restart();
    updateReturn();
}

void PermissionSheet::build()
{
    m_title->setText(m_harness + " asks to");
    static_cast<ToolBox*>(m_tool)->setCommand(toolText(m_request.toolCall));
    // As tall as its lines, with room for the bar that scrolls to a word wider than the box.
    auto [toolHeight, wider] =
        static_cast<ToolBox*>(m_tool)->extentWithin(innerWidth(*layout()), toolMaxHeight);
    if (wider)
        toolHeight += m_tool->horizontalScrollBar()->sizeHint().height();
    // The bar is known before the text is laid out in the box: a bar that came later would
    // narrow the lines and lay out again all that had been laid out.
    m_tool->setVerticalScrollBarPolicy(toolHeight > toolMaxHeight ? Qt::ScrollBarAlwaysOn
                                                                  : Qt::ScrollBarAlwaysOff);
    m_tool->setFixedHeight(std::min(toolHeight, toolMaxHeight));

    for (QPushButton* button : m_buttons)
        delete button;
    m_buttons.clear();
    m_defaultButton = nullptr;
    while (QLayoutItem* item = m_row->takeAt(0))
        delete item;

    m_row->addStretch(1);
    const std::optional<std::string> defaultId = defaultOptionId(m_request.options);
    std::vector<PermissionOption> ordered = orderedOptions(m_request.options);
    std::reverse(ordered.begin(), ordered.end());
    QStringList names;
    for (const PermissionOption& option : ordered) {
        // The name is the agent's text: an "&" in it is shown, never taken as a key that would
        // answer past the delay. Its line breaks are spaces: a button holds one line.
        const QString name = oneLine(QString::fromStdString(option.name));
        auto* button = new QPushButton(actionText(name), this);
        button->setObjectName(QString::fromStdString(option.optionId));
        button->setAutoDefault(false);
        // Keys reach the buttons only through the sheet's actions: a focused button would
        // answer to Space without any delay.
        button->setFocusPolicy(Qt::NoFocus);
        if (option.optionId == defaultId && !m_defaultButton) {
            InkCapsuleStyle::apply(button);
            m_defaultButton = button;
        } else {
            button->setFont(systemFont(13));
            button->setMinimumSize(button->sizeHint().width() + 16, 34);
        }
        connect(button, &QPushButton::clicked, this, [this, id = option.optionId] {
            answerOnce(PermissionOutcome::selected(id));
        });
        m_row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons.push_back(button);
        names.push_back(name);
    }
    fitButtons(names);
    // The width is fixed; the height follows the tool call's text.
    layout()->activate();
    resize(sheetWidth, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(sheetWidth)
                                                     : layout()->totalSizeHint().height());
}

void PermissionSheet::fitButtons(const QStringList& names)
{
    const int width = innerWidth(*layout());
    const int count = static_cast<int>(m_buttons.size());
    std::vector<int> natural;
    int row = m_row->spacing() * std::max(0, count - 1);
    for (QPushButton* button : m_buttons) {
        natural.push_back(std::max(button->sizeHint().width(), button->minimumWidth()));
        row += natural.back();
    }
    if (row <= width) {
        m_row->setDirection(QBoxLayout::LeftToRight);
        return;
    }
    // A column, the Return answer on top, each button the sheet's width; a name longer than that
    // is cut short at its end.
    m_row->setDirection(QBoxLayout::BottomToTop);
    for (int i = 0; i < count; ++i) {
        QPushButton* button = m_buttons[i];
        button->setFixedWidth(width);
        if (natural[i] <= width)
            continue;
        const QFontMetrics metrics(button->font());
        const int padding = natural[i] - metrics.horizontalAdvance(names[i]);
        button->setText(
            actionText(metrics.elidedText(names[i], Qt::ElideRight, std::max(0, width - padding))));
        button->setToolTip(names[i]);
    }
}

void PermissionSheet::recolour()
{
    QPalette sheet = palette();
    sheet.setColor(QPalette::Window, Palette::paper());
    setPalette(sheet);
    QPalette title = m_title->palette();
    title.setColor(QPalette::WindowText, Palette::ink());
    m_title->setPalette(title);
    QPalette tool = m_tool->palette();
    tool.setColor(QPalette::Text, Palette::ink());
    m_tool->setPalette(tool);
}

void PermissionSheet::answerOnce(PermissionOutcome outcome)
{
    if (m_answered)
        return;
    m_answered = true;
    updateReturn();
    if (m_answer)
        m_answer(std::move(outcome));
}

void PermissionSheet::escape()
{
    const std::optional<std::string> cancelId = cancelOptionId(m_request.options);
    answerOnce(cancelId ? PermissionOutcome::selected(*cancelId) : PermissionOutcome::cancelled());
}

// Escape normally reaches the sheet's action; when the sheet is not yet the active window (the
// window manager has not activated it), the key comes here instead, and a dialog would take it as
// closing, which answers cancelled. It answers as the action does.
void PermissionSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat())
            escape();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PermissionSheet::reject()
{
    // Hidden before the answer: answering may bring the next request into this sheet, which
    // must then stay up.
    QDialog::reject();
    if (!m_withdrawing)
        answerOnce(PermissionOutcome::cancelled());
}

void PermissionSheet::withdraw()
{
    m_withdrawing = true;
    m_answered = true;
    hide();
    m_withdrawing = false;
}

void PermissionSheet::updateReturn()
{
    m_return->setEnabled(m_defaultButton && m_arming.armed() && !m_answered);
}

void PermissionSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        m_arming.restart();
}

void PermissionSheet::hideEvent(QHideEvent* event)
{
    m_arming.stop();
    QDialog::hideEvent(event);
}

void PermissionSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The application's new palette arrives as a change of the sheet's own resolved palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        recolour();
}

} // namespace tollin
