#include "MessageRowView.h"

#include "AssetCatalogue.h"
#include "CodeBackgrounds.h"
#include "Text.h"
#include "TextDocument.h"
#include "TranscriptColumn.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// How many characters two texts have alike from their start.
int readAlike(const QString& a, const QString& b)
{
    const auto shorter = std::min(a.size(), b.size());
    return int(std::mismatch(a.begin(), a.begin() + shorter, b.begin()).first - a.begin());
}

} // namespace

MessageRowView::MessageRowView(const Typography& typography, LinkOpener opener,
                               Appearance appearance, QWidget* parent)
    : QWidget(parent), m_opener(std::move(opener))
{
    setColors(typography, appearance);
    setObjectName(QStringLiteral("message"));
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A streamed message grows at its bottom: growing draws only what is new. Anything that
    // moves what is drawn (a new width, a new text) comes through configure, which asks for it.
    setAttribute(Qt::WA_StaticContents, true);
}

MessageRowView::~MessageRowView() = default;

void MessageRowView::setColors(const Typography& typography, Appearance appearance)
{
    m_appearance = appearance;
    m_markColor = withAlpha(typography.ink, 0.14);
    m_selectionColor = withAlpha(typography.ink, 0.14);
    update();
}

void MessageRowView::configure(std::shared_ptr<const LaidOutText> text, bool isUser,
                               double userTextWidth)
{
    // The next revision of the text shown, written into the same document: only what changed
    // is drawn again, unless marks or a selection drawn over the old text go.
    // The very text shown may come again (a long message streamed on beyond the part laid out
    // for its row): its `changedFrom` tells of an earlier change, and nothing changed now.
    const bool inPlace = m_text && text && m_text->document == text->document &&
                         m_isUser == isUser && m_userTextWidth == userTextWidth;
    const bool same = inPlace && m_text == text;
    // A selection (or a press) within the characters the new text begins with, as the shown one
    // does, stays on them: a chunk streamed at the end of a message does not take away what the
    // person is selecting above it, even in the paragraph just before the one written (which
    // is laid out again for its spacing), nor does the same text laid out at another width or
    // in the colours of another appearance.
    bool keepsSelection = same;
    if (!same && m_text && text && m_text->text && text->text && m_isUser == isUser &&
        (hasSelection() || m_pressed)) {
        keepsSelection =
            std::max(m_anchor, m_position) <= readAlike(m_text->text->text(), text->text->text());
    }
    const bool grown = inPlace && m_marks.empty() && (keepsSelection || !hasSelection());
    m_text = std::move(text);
    m_isUser = isUser;
    m_userTextWidth = userTextWidth;
    m_marks.clear();
    if (!keepsSelection) {
        m_anchor = m_position = 0;
        m_pressed = false;
    }
    if (same && grown)
        return;
    if (grown) {
        // Code backgrounds reach a little above their block's text.
        const int top = int(std::floor(textOrigin().y() + m_text->changedFrom)) - 16;
        update(QRect(0, std::max(0, top), width(), height()));
    } else {
        update();
    }
}

void MessageRowView::setUserTextWidth(double width)
{
    if (m_userTextWidth == width)
        return;
    m_userTextWidth = width;
    update();
}

QRectF MessageRowView::bubbleRect() const
{
    if (!m_isUser)
        return {};
    const TranscriptColumn column = TranscriptColumn::of(width());
    const double bubble = m_userTextWidth + 28;
    return QRectF(column.left + column.width - bubble, 8, bubble, height() - 16);
}

QRectF MessageRowView::textRect() const
{
    if (m_isUser)
        return bubbleRect().adjusted(14, 10, -14, -10);
    const TranscriptColumn column = TranscriptColumn::of(width());
    return QRectF(column.left, 8, column.width, height() - 16);
}

QPointF MessageRowView::textOrigin() const
{
    return textRect().topLeft();
}

QTextCursor MessageRowView::selectionCursor(int anchor, int position) const
{
    // A cursor only reads the shared document here: it selects, it never edits.
    QTextCursor cursor(const_cast<QTextDocument*>(m_text->document.get()));
    const int end = m_text->document->characterCount() - 1;
    cursor.setPosition(std::clamp(anchor, 0, end));
    cursor.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
    return cursor;
}

std::vector<MessageRowView::Range>
MessageRowView::occurrences(const QString& text, const std::vector<std::string>& words)
{
    std::vector<Range> found;
    const std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()),
                                   std::size_t(text.size()));
    for (const std::string& word : words) {
        const QString pattern = QString::fromStdString(word);
        const std::u16string_view needle(reinterpret_cast<const char16_t*>(pattern.utf16()),
                                         std::size_t(pattern.size()));
        for (const auto& [start, length] : findIgnoringCaseAndAccents(view, needle))
            found.emplace_back(int(start), int(length));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Range& a, const Range& b) { return a.first < b.first; });
    return found;
}

std::optional<std::size_t> MessageRowView::firstOccurrenceEnd(std::string_view text,
                                                              const std::vector<std::string>& words)
{
    // Looked for a piece at a time, each ending after a line feed: a line feed weighs in the
    // comparison and starts a character of its own, so no occurrence of a word without one
    // reaches across it, and the first piece with an occurrence holds the text's first. The
    // pieces grow, so that a hit far in costs few searches. A word with a line feed is looked
    // for in the whole text.
    const bool acrossLines = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word.find('\n') != std::string::npos;
    });
    std::size_t piece = 64 * 1024;
    std::size_t before = 0; // the pieces before this one, counted as their conversion gives them
    for (std::size_t from = 0; from < text.size(); piece *= 2) {
        std::size_t to = text.size();
        if (!acrossLines && piece < text.size() - from)
            if (const std::size_t feed = text.find('\n', from + piece);
                feed != std::string_view::npos)
                to = feed + 1;
        // Converted as the whole text is: a byte order mark is dropped at its start only.
        const QByteArrayView bytes(text.data() + from, qsizetype(to - from));
        const QString window = from == 0 ? QString::fromUtf8(bytes)
                                         : QStringDecoder(QStringDecoder::Utf8,
                                                          QStringDecoder::Flag::ConvertInitialBom)
                                               .decode(bytes);
        if (const std::vector<Range> found = occurrences(window, words); !found.empty()) {
            const auto [start, length] = found.front();
            return before + std::size_t(window.left(start + length).toUtf8().size());
        }
        before += std::size_t(window.toUtf8().size());
        from = to;
    }
    return std::nullopt;
}

void MessageRowView::mark(const std::vector<std::string>& words)
{
    m_marks = m_text && m_text->document ? occurrences(m_text->document->toPlainText(), words)
                                         : std::vector<Range>{};
    update();
}

std::optional<QRectF> MessageRowView::firstMarkRect() const
{
    if (m_marks.empty() || !m_text || !m_text->document)
        return std::nullopt;
    const QTextDocument& document = *m_text->document;
    const auto [start, length] = m_marks.front();
    const QTextBlock block = document.findBlock(start);
    if (!block.isValid() || !block.layout())
        return std::nullopt;
    document.documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    const int inBlock = start - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return std::nullopt;
    const int lineEnd = line.textStart() + line.textLength();
    const int end = std::min(inBlock + length, lineEnd);
    const double x0 = line.cursorToX(inBlock);
    const double x1 = line.cursorToX(end);
    const QPointF at = layout->position() + textOrigin();
    return QRectF(at.x() + x0, at.y() + line.y(), std::max(0.0, x1 - x0), line.height());
}

void MessageRowView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    const Appearance appearance = m_appearance;
    if (m_isUser) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath bubble;
        bubble.addRoundedRect(bubbleRect(), 12, 12);
        painter.fillPath(bubble, catalogue.resolvedColor(QStringLiteral("Surface"), appearance));
    }
    if (!m_text || !m_text->document)
        return;
    QList<QAbstractTextDocumentLayout::Selection> selections;
    QTextCharFormat markFormat;
    markFormat.setBackground(m_markColor);
    for (const auto& [start, length] : m_marks)
        selections.append({selectionCursor(start, start + length), markFormat});
    if (hasSelection()) {
        QTextCharFormat selected;
        selected.setBackground(m_selectionColor);
        selections.append({selectionCursor(m_anchor, m_position), selected});
    }
    // The person's text is laid out at the widest a bubble may be and drawn in a bubble as wide
    // as its longest line: its code blocks span the bubble, not the width it was laid out at.
    const QRectF area = textRect();
    painter.translate(area.topLeft());
    CodeBackgrounds::draw(painter, *m_text->document,
                          QRectF(event->rect()).translated(-area.topLeft()), catalogue, appearance,
                          selections, area.width());
}

int MessageRowView::positionAt(const QPointF& point) const
{
    if (!m_text || !m_text->document)
        return -1;
    return tollin::positionAt(*m_text->document, point - textOrigin());
}

QString MessageRowView::linkAt(const QPointF& point) const
{
    if (!m_text || !m_text->document)
        return {};
    return m_text->document->documentLayout()->anchorAt(point - textOrigin());
}

MessageRowView::Range MessageRowView::unitAround(int position, Unit unit) const
{
    QTextCursor around = selectionCursor(position, position);
    around.select(unit == Unit::word ? QTextCursor::WordUnderCursor
                                     : QTextCursor::BlockUnderCursor);
    int from = around.selectionStart();
    const int to = around.selectionEnd();
    // A block's selection starts at the paragraph break before it; the paragraph does not.
    if (unit == Unit::paragraph && from > 0 && from < to &&
        m_text->document->characterAt(from) == QChar::ParagraphSeparator) {
        ++from;
    }
    return {from, to};
}

void MessageRowView::selectUnit(int position, Unit unit)
{
    m_unit = unit;
    m_unitRange = unitAround(position, unit);
    m_anchor = m_unitRange.first;
    m_position = m_unitRange.second;
    update();
}

void MessageRowView::extendTo(int position)
{
    if (m_unit == Unit::character) {
        m_position = position;
    } else {
        const Range under = unitAround(position, m_unit);
        if (under.first < m_unitRange.first) {
            m_anchor = m_unitRange.second;
            m_position = under.first;
        } else {
            m_anchor = m_unitRange.first;
            m_position = std::max(under.second, m_unitRange.second);
        }
    }
    update();
}

void MessageRowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_text) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const int position = positionAt(event->position());
    m_pressed = true;
    m_dragged = false;
    m_pressPoint = point;
    m_pressLink = linkAt(event->position());
    if (m_sinceDoubleClick.isValid() &&
        m_sinceDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
        (point - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        m_sinceDoubleClick.invalidate();
        selectUnit(position, Unit::paragraph);
        offerPrimarySelection();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        m_unit = Unit::character;
        m_position = position;
        m_dragged = true; // an extension, not a click on a link
        update();
        return;
    }
    m_unit = Unit::character;
    m_anchor = m_position = position;
    update();
}

void MessageRowView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_text) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    m_pressed = true;
    m_dragged = true;
    m_sinceDoubleClick.start();
    m_doubleClickPoint = event->position().toPoint();
    selectUnit(positionAt(event->position()), Unit::word);
    offerPrimarySelection();
}

void MessageRowView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_text)
        return;
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        const bool overText = textRect().contains(event->position());
        setCursor(!linkAt(event->position()).isEmpty() ? Qt::PointingHandCursor
                  : overText                           ? Qt::IBeamCursor
                                                       : Qt::ArrowCursor);
        return;
    }
    if (!m_dragged && (event->position().toPoint() - m_pressPoint).manhattanLength() <
                          QApplication::startDragDistance()) {
        return;
    }
    m_dragged = true;
    extendTo(positionAt(event->position()));
}

void MessageRowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    if (hasSelection()) {
        offerPrimarySelection();
        return;
    }
    // A plain click on a link opens it, through the opener that decides which may be opened.
    if (!m_dragged && !m_pressLink.isEmpty() && linkAt(event->position()) == m_pressLink)
        m_opener.open(QUrl(m_pressLink, QUrl::StrictMode));
}

bool MessageRowView::event(QEvent* event)
{
    // Copy and Select All belong to the row while it has the focus; other shortcuts pass.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->matches(QKeySequence::Copy) && hasSelection()) ||
            key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MessageRowView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

QMenu* MessageRowView::createContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(tr("Copy"), this, &MessageRowView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all = menu->addAction(tr("Select All"), this, &MessageRowView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(m_text && m_text->text && m_text->text->length() > 0);
    return menu;
}

void MessageRowView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MessageRowView::focusOutEvent(QFocusEvent* event)
{
    // One selection at a time, as in a document: clicking into another row or field drops this
    // one; a context menu or another window keeps it.
    if (event->reason() == Qt::MouseFocusReason || event->reason() == Qt::TabFocusReason ||
        event->reason() == Qt::BacktabFocusReason) {
        clearSelection();
    }
    QWidget::focusOutEvent(event);
}

QString MessageRowView::selectedText() const
{
    if (!hasSelection() || !m_text || !m_text->document)
        return {};
    const QTextCursor selection = selectionCursor(m_anchor, m_position);
    const bool toTheEnd = selection.selectionEnd() >= m_text->document->characterCount() - 1;
    const auto whole = toTheEnd && m_wholeText && m_text->text ? m_wholeText() : nullptr;
    if (!whole)
        return copiedText(selection);
    // The part is the message's beginning laid out alone: the two read alike up to where the
    // part's last paragraph was cut, and from there the copy reads the whole.
    const int same = readAlike(m_text->text->text(), whole->text());
    const int start = selection.selectionStart();
    QString copied = start < same ? copiedText(selectionCursor(start, same)) : QString();
    return copied + copiedText(*whole, std::max(start, same), whole->length());
}

void MessageRowView::selectAll()
{
    if (!m_text || !m_text->document)
        return;
    m_unit = Unit::character;
    m_anchor = 0;
    m_position = m_text->document->characterCount() - 1;
    offerPrimarySelection();
    update();
}

void MessageRowView::clearSelection()
{
    if (!hasSelection())
        return;
    m_anchor = m_position;
    update();
}

void MessageRowView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void MessageRowView::offerPrimarySelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

} // namespace tollin
