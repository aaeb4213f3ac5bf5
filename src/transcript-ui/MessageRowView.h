#pragma once

#include "AssetCatalogue.h"
#include "LinkOpener.h"
#include "TextMeasurer.h"
#include "Typography.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QMenu;
class QTextCursor;

namespace tollin {

// The row of every item that shows rendered text: the person's messages in a bubble at the right
// of the transcript column, the agent's messages, thoughts, plans and notices as text in the
// column. It draws the laid-out text it is handed, the same object the heights were measured
// from, and never changes it: selection and search marks are drawn over it. Its text can be
// selected and copied as in any desktop application.
class MessageRowView : public QWidget {
    Q_OBJECT

public:
    // A mark range: start and length in UTF-16 positions of the text.
    using Range = std::pair<int, int>;

    // The appearance picks the bubble's and the code backgrounds' colours; it must be the one
    // the typography's colours were resolved in, which need not be the process's.
    MessageRowView(const Typography& typography, LinkOpener opener,
                   Appearance appearance = currentAppearance(), QWidget* parent = nullptr);
    ~MessageRowView() override;

    // Shows a text; for the person's message, userTextWidth is the width its text takes and
    // sizes the bubble. Drops the marks, and the selection unless it lies within the characters
    // the text begins with as the one shown does (the same text laid out at another width or in
    // other colours, or a next revision that changed only what follows it).
    void configure(std::shared_ptr<const LaidOutText> text, bool isUser, double userTextWidth);

    // Draws the bubble, the code backgrounds and the marks in the colours of another
    // appearance; the text keeps its own until it is configured anew.
    void setColors(const Typography& typography, Appearance appearance);

    bool isUser() const { return m_isUser; }
    double userTextWidth() const { return m_userTextWidth; }
    void setUserTextWidth(double width);

    // Marks every occurrence of each word, ignoring case and accents, in place of the previous
    // marks; empty words are skipped. Marks are sorted by start; overlapping ones all stay.
    void mark(const std::vector<std::string>& words);
    // The occurrences that marking the words in the text gives, sorted by start.
    static std::vector<Range> occurrences(const QString& text,
                                          const std::vector<std::string>& words);
    // Where the first of those occurrences in a UTF-8 text ends, in bytes of the text converted
    // to UTF-16 and back (a malformed sequence counts as the replacement characters that stand
    // for it); none without one. Only as much of the text is read as that occurrence needs.
    static std::optional<std::size_t> firstOccurrenceEnd(std::string_view text,
                                                         const std::vector<std::string>& words);
    const std::vector<Range>& marks() const { return m_marks; }
    // The first mark's rectangle in the row's coordinates, none without marks.
    std::optional<QRectF> firstMarkRect() const;

    // Where the text is drawn and, for the person's message, the bubble around it.
    QRectF textRect() const;
    QRectF bubbleRect() const;

    // For a message of which the row shows only a first part: the whole message's styled text,
    // made when asked for. A copy of a selection that reaches the end of the part goes on to
    // the whole message's end. None (the default) for a row that shows all of its message.
    void setWholeText(std::function<std::shared_ptr<const StyledText>()> whole)
    {
        m_wholeText = std::move(whole);
    }

    bool hasSelection() const { return m_anchor != m_position; }
    // The selection as a copy carries it.
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Puts the selection on the clipboard; nothing without a selection.
    void copy() const;
    // The menu of a right click: Copy (while there is a selection) and Select All.
    QMenu* createContextMenu();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class Unit { character, word, paragraph };

    QPointF textOrigin() const;
    // The text position under a point of the row; -1 without text.
    int positionAt(const QPointF& point) const;
    QString linkAt(const QPointF& point) const;
    Range unitAround(int position, Unit unit) const;
    void extendTo(int position);
    void selectUnit(int position, Unit unit);
    QTextCursor selectionCursor(int anchor, int position) const;
    void offerPrimarySelection() const;

    LinkOpener m_opener;
    Appearance m_appearance;
    QColor m_markColor;
    QColor m_selectionColor;
    std::shared_ptr<const LaidOutText> m_text;
    std::function<std::shared_ptr<const StyledText>()> m_wholeText;
    bool m_isUser = false;
    double m_userTextWidth = 0;
    std::vector<Range> m_marks;

    int m_anchor = 0;
    int m_position = 0;
    Unit m_unit = Unit::character;
    Range m_unitRange{0, 0}; // the word or paragraph a double or triple click selected
    bool m_pressed = false;
    bool m_dragged = false;
    QPoint m_pressPoint;
    QString m_pressLink;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickPoint;
};

} // namespace tollin
