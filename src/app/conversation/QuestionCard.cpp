/*
 * Shows an agent's questions one at a time and collects an answer for each, handing them all to
 * the owner's callback at the end. The answers are the state and the widgets mirror them: a picked
 * option or typed words change the current answer, and refresh() then writes it back into cards,
 * field, buttons and keys. Moving to another question rebuilds the texts and cards first,
 * refreshes second and places the focus last. Return is held back by an arming delay that starts
 * again with each new question.
 */
#include "QuestionCard.h"

#include "ButtonStyles.h"
#include "Palette.h"
#include "Typography.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace tollin {

namespace {

// Changes the one palette role and leaves the rest as they were. It reaches WrappingLabel as well,
// whose own painting takes its pen from the foreground role, WindowText unless a widget sets
// another.
void colourText(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A plain-text label that wraps at words, and inside a word too wide for a line by itself (a
// path or an identifier the agent quotes), so that it never asks for more width than it is
// given: an agent's text would otherwise widen the card past its pane and cut off what it says.
// It places its lines as a word-wrapped QLabel does.
class WrappingLabel : public QLabel {
public:
    using QLabel::QLabel;

    // A layout asks this before it calls heightForWidth(). With a false it would go by the size
    // hint alone, and lines wrapped at a narrower width could be cut off.
    bool hasHeightForWidth() const override { return true; }
    // The side margins come off before the text is wrapped, and the upper and lower ones are added
    // to the result. The failure label, with a top margin of 12, is thus 12 taller than its text.
    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        return textHeight(width - margins.left() - margins.right()) + margins.top() +
               margins.bottom();
    }
    // One line high, as a QLabel's, and no wider than its margins.
    QSize minimumSizeHint() const override
    {
        const QMargins margins = contentsMargins();
        // At the largest width a widget can have, the text breaks only at the line breaks it holds
        // itself.
        return {margins.left() + margins.right(), heightForWidth(QWIDGETSIZE_MAX)};
    }

protected:
    // Draws with the same layOut() that textHeight() measures with, so the lines painted break
    // where the height given to the layout assumed.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        qreal height = 0;
        const std::unique_ptr<QTextLayout> layout = layOut(area.width(), height);
        qreal top = area.top();
        // The layout starts at its own zero, so the vertical alignment is applied here. Centred
        // text 30 high in an area 40 high starts 5 below the top.
        if (alignment() & Qt::AlignBottom)
            top += area.height() - height;
        else if (alignment() & Qt::AlignVCenter)
            top += (area.height() - height) / 2;
        layout->draw(&painter, QPointF(area.left(), top));
    }

private:
    // The height of the text's lines at a width. Layouts ask for it many times over for one
    // width, and laying out an agent's long text each time would cost: the heights are kept
    // until the text or the font changes.
    int textHeight(int width) const
    {
        // The size is tested before the insertion below, so the map holds 33 widths at most; the
        // next call then empties it, whichever width it asks for.
        if (m_measured != text() || m_measuredFont != font() || m_heights.size() > 32) {
            m_heights.clear();
            m_measured = text();
            m_measuredFont = font();
        }
        // Adds an entry only for a width not yet measured; otherwise it finds the stored height,
        // and no layout is made.
        auto [known, added] = m_heights.try_emplace(width, 0);
        if (added) {
            qreal height = 0;
            layOut(width, height);
            // Rounded up, since widget heights are whole: lines that end at 33.5 need 34, or the
            // last one loses part of its lowest row.
            known->second = int(std::ceil(height));
        }
        return known->second;
    }

    // The text laid out at the width, and the height of its lines.
    std::unique_ptr<QTextLayout> layOut(int width, qreal& height) const
    {
        QString text = this->text();
        // The pairs have to go first. Were single line feeds replaced before them, no pair would
        // be found any more and the carriage returns would stay in the text.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // QTextLayout starts a new line at a line separator, not at a line feed.
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        auto layout = std::make_unique<QTextLayout>(text, font(), this);
        // The text's own direction, as a QLabel's: a question in Hebrew keeps to the right.
        const Qt::LayoutDirection direction =
            text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(direction);
        // Turns leading alignment into a real side: left alignment becomes right for right-to-left
        // text. The vertical part is masked out because paintEvent() deals with it.
        option.setAlignment(QStyle::visualAlignment(direction, alignment()) &
                            Qt::AlignHorizontal_Mask);
        layout->setTextOption(option);
        const qreal leading = QFontMetricsF(font(), this).leading();
        height = -leading;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            // Margins wider than the label make the width zero or negative here; the line still
            // gets one pixel to break against.
            line.setLineWidth(std::max(1, width));
            // Each line starts on a whole pixel.
            height = std::ceil(height + leading);
            line.setPosition(QPointF(0, height));
            height += line.ascent() + line.descent();
        }
        layout->endLayout();
        // If no line was created, the height is still minus the leading, which must not come out
        // as a negative height.
        height = std::max<qreal>(0, height);
        return layout;
    }

    mutable QString m_measured;
    mutable QFont m_measuredFont;
    mutable std::map<int, int> m_heights;
};

QLabel* wrappingLabel(QWidget* parent, double size, QFont::Weight weight)
{
    auto* label = new WrappingLabel(parent);
    // Markup in an agent's text is shown as it was written, not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(size, weight));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// A rounded rectangle with a 1-point border drawn just inside it.
void drawRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 const QColor& border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    // An invalid colour, as QColor() makes, means border only, so whatever lies beneath shows
    // through.
    if (fill.isValid())
        painter.fillPath(shape, fill);
    QPainterPath edge;
    // The pen is centred on its path, so half a point inwards keeps a 1-point line wholly within
    // the rectangle and on whole pixels. The radius shrinks by the same half, 12 to 11.5, so that
    // the border follows the curve of the fill.
    edge.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
}

// The option list in a view of its own, which scrolls it once it is given a maximum height below
// what the list needs at its width.
class OptionsView : public QScrollArea {
public:
    // The scroll area takes ownership of the list through setWidget(). It refuses the focus
    // itself, so that the keyboard stays with the list, which reads the letter keys.
    explicit OptionsView(OptionList* list, QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The list takes on the viewport's width, so its cards wrap to it and only the height is
        // left to scroll.
        setWidgetResizable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        viewport()->setAutoFillBackground(false);
        setWidget(list);
        // setWidget() switches the list's background filling on, so switching it off has to come
        // after that call.
        list->setAutoFillBackground(false); // the card's fill shows through
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The maximum is the one fitInto() sets. A list that needs 400 under a maximum of 250 asks
        // the card's layout for 250 and scrolls the rest.
        return std::min(widget()->heightForWidth(width), maximumHeight());
    }
    QSize sizeHint() const override
    {
        const QSize list = widget()->sizeHint();
        return {list.width(), std::min(list.height(), maximumHeight())};
    }
    // Lets the layout press the view below the height of its cards, which scrolling makes up for.
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// The square (several choices) or round (one choice) mark in front of an option.
class ChoiceMark : public QWidget {
public:
    // Holds no state of its own: each paint asks the card, and the card's update() repaints its
    // children with it.
    explicit ChoiceMark(OptionCard* card) : QWidget(card), m_card(card)
    {
        // 16 points square, moved down by one point.
        setFixedSize(16, 17);
        // Presses pass through to the card underneath, so the mark is part of the surface that
        // picks the option.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 1, 16, 16);
        const bool selected = m_card->selected();
        if (m_card->multiSelect()) {
            if (!selected) {
                drawRounded(painter, box, 4, QColor(), Palette::faint());
                return;
            }
            drawRounded(painter, box, 4, Palette::ink(), Palette::ink());
            // The check drawn as a bold stroke: a 9-point symbol's hairline vanishes at this size.
            QPainterPath check;
            check.moveTo(box.left() + 4.5, box.top() + 8.5);
            check.lineTo(box.left() + 7, box.top() + 11);
            check.lineTo(box.left() + 11.5, box.top() + 5.5);
            painter.setPen(QPen(Palette::paper(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(check);
            return;
        }
        // A circle whose border lies inside its edge: a thick ink ring when chosen.
        const double width = selected ? 5 : 1;
        painter.setPen(QPen(selected ? Palette::ink() : Palette::faint(), width));
        painter.setBrush(Qt::NoBrush);
        // Insetting by half the pen's width puts the stroke's outer rim on the box. At width 5 the
        // ellipse moves in by 2.5, and the ring leaves an opening 6 across in the box of 16.
        painter.drawEllipse(box.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }

private:
    OptionCard* m_card;
};

// The option's key letter on a small outlined tile.
class LetterBadge : public QWidget {
public:
    LetterBadge(QString letter, QWidget* parent) : QWidget(parent), m_letter(std::move(letter))
    {
        setFixedSize(20, 20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawRounded(painter, QRectF(rect()), 4, QColor(), Palette::line());
        painter.setFont(monospacedFont(11));
        painter.setPen(Palette::muted());
        painter.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

} // namespace

// The one-line field for the person's own words: no frame of the platform's, a paper rounded
// rectangle whose border darkens while the field has the keyboard.
class OwnWordsField : public QWidget {
public:
    explicit OwnWordsField(QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this))
    {
        setFixedHeight(44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 0, 14, 0);
        row->addWidget(m_edit);
        m_edit->setFrame(false);
        m_edit->setFont(systemFont(14));
        m_edit->installEventFilter(this);
        // Focus given to this widget lands in the line edit, which is also what the window then
        // reports as its focus widget.
        setFocusProxy(m_edit);
    }

    QLineEdit* edit() const { return m_edit; }

    void recolour()
    {
        QPalette palette = m_edit->palette();
        // A transparent base lets the rounded paper painted by the parent show behind the text; an
        // opaque one would cover it with a rectangle.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, Palette::ink());
        palette.setColor(QPalette::PlaceholderText, Palette::faint());
        m_edit->setPalette(palette);
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The border is painted by this widget while the focus belongs to the line edit, so its
        // focus changes have to be watched to repaint the border. The event is passed on, and the
        // edit still handles it.
        if (watched == m_edit &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The window remembers its focus widget while it is inactive, so the darker border stays
        // when the person turns to another window.
        const bool focused = window()->focusWidget() == m_edit;
        drawRounded(painter, QRectF(rect()), 12, Palette::paper(),
                    focused ? Palette::inkWash() : Palette::line());
    }

private:
    QLineEdit* m_edit;
};

OptionCard::OptionCard(Question::Option option, QString letter, bool multiSelect,
                       QWidget* parent)
    : QAbstractButton(parent)
    , m_option(std::move(option))
    , m_letter(std::move(letter))
    , m_multiSelect(multiSelect)
{
    // The checked state stores the selection. As nextCheckState() does nothing, a click leaves it
    // alone and only emits clicked; setSelected() changes it once the answer has changed.
    setCheckable(true);
    // Clicking a card leaves the keyboard where it was, in the option list or the field.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QString::fromStdString(m_option.label));
    setAccessibleDescription("Press " + m_letter + " to pick it.");

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new ChoiceMark(this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_label = wrappingLabel(this, 14, QFont::Medium);
    m_label->setText(QString::fromStdString(m_option.label));
    texts->addWidget(m_label);
    if (m_option.description) {
        m_description = wrappingLabel(this, 13, QFont::Normal);
        m_description->setText(QString::fromStdString(*m_option.description));
        texts->addWidget(m_description);
    }
    row->addLayout(texts, 1);
    row->addWidget(new LetterBadge(m_letter, this), 0, Qt::AlignTop);
    // Covers the label and, where there is one, the description. The mark and the badge set the
    // same attribute themselves, so a press on any of them reaches the card.
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    recolour();
}

// setChecked() does not emit clicked, so refresh() can call this for each card without starting
// another pick.
void OptionCard::setSelected(bool selected)
{
    if (isChecked() == selected)
        return;
    setChecked(selected);
    update();
}

void OptionCard::recolour()
{
    colourText(m_label, Palette::ink());
    if (m_description)
        colourText(m_description, Palette::muted());
    update();
}

void OptionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor ink = Palette::ink();
    QColor wash = ink;
    wash.setAlphaF(0.04);
    // Selection wins over hovering: a chosen card keeps its ink border under the pointer.
    const QColor border = selected() ? ink : m_hovered ? Palette::inkWash() : Palette::line();
    drawRounded(painter, QRectF(rect()), 12, selected() ? wash : QColor(), border);
}

void OptionCard::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OptionCard::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

OptionList::OptionList(QWidget* parent) : QWidget(parent), m_column(new QVBoxLayout(this))
{
    setFocusPolicy(Qt::StrongFocus);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
}

void OptionList::setOptions(const Question& question)
{
    // The cards are deleted at once, which also takes them out of the layout, so pointers obtained
    // from cards() end here. This must not run inside a card's own clicked signal; choose() keeps
    // to that by calling refresh(), which leaves the cards in place.
    for (OptionCard* card : m_cards)
        delete card;
    m_cards.clear();
    for (std::size_t i = 0; i < question.options.size(); ++i) {
        auto* card = new OptionCard(question.options[i], QuestionCard::letter(int(i)),
                                    question.multiSelect, this);
        // The label is captured by value, because the question passed in need not live as long as
        // the card.
        connect(card, &OptionCard::clicked, this,
                [this, label = question.options[i].label] { emit picked(label); });
        m_column->addWidget(card);
        m_cards.push_back(card);
    }
}

std::optional<int> OptionList::letterIndex(const QString& text)
{
    // Counts code points, so a character stored as a surrogate pair is still one. Keys that give
    // no text, such as the arrows, stop here.
    if (text.toUcs4().size() != 1)
        return std::nullopt;
    // Upper case can be longer than the character typed, so only its first code point counts: "c"
    // gives 67 - 65 = 2, and "ß" becomes "SS" and gives 18.
    const QList<uint> upper = text.toUpper().toUcs4();
    if (upper.isEmpty() || upper.front() < 'A' || upper.front() > 'Z')
        return std::nullopt;
    return int(upper.front() - 'A');
}

void OptionList::keyPressEvent(QKeyEvent* event)
{
    const std::optional<int> index = letterIndex(event->text());
    // A letter past the last option, such as D with three options, goes on to the base class. One
    // that fits is clicked, so it takes the same path through picked() as the pointer.
    if (index && *index < int(m_cards.size())) {
        m_cards[*index]->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QuestionCard::QuestionCard(QString harness, AgentQuestions asked, AnswerAction answer,
                           SkipAction skip, QWidget* parent, std::chrono::milliseconds armingDelay)
    : QFrame(parent)
    , m_harness(std::move(harness))
    , m_asked(std::move(asked))
    , m_answer(std::move(answer))
    , m_skipAction(std::move(skip))
    , m_arming(armingDelay)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(20, 20, 20, 20);
    m_stack->setSpacing(0);
    m_header = new QLabel(this);
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(systemFont(12, QFont::Medium));
    m_stack->addWidget(m_header);
    m_stack->addSpacing(14);
    m_question = wrappingLabel(this, 17, QFont::DemiBold);
    m_stack->addWidget(m_question);
    // The gaps are separate items in a layout without spacing, so that rebuildQuestion() can close
    // the one beside a hidden part.
    m_detailGap = new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_stack->addSpacerItem(m_detailGap);
    m_detail = wrappingLabel(this, 14, QFont::Normal);
    m_stack->addWidget(m_detail);
    m_optionsGap = new QSpacerItem(0, 18, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_stack->addSpacerItem(m_optionsGap);
    // Made without a parent, since the view below takes it over.
    m_options = new OptionList;
    connect(m_options, &OptionList::picked, this, &QuestionCard::choose);
    m_optionsView = new OptionsView(m_options, this);
    m_stack->addWidget(m_optionsView);
    m_fieldGap = new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_stack->addSpacerItem(m_fieldGap);
    m_field = new OwnWordsField(this);
    // textEdited reports only what the person types. refresh() sets the text from code, and with
    // textChanged that would come back here as an edit.
    connect(m_field->edit(), &QLineEdit::textEdited, this, &QuestionCard::setOtherText);
    m_stack->addWidget(m_field);
    m_failure = wrappingLabel(this, 13, QFont::Normal);
    // The gap above the message belongs to the label, so it disappears with it when the label is
    // hidden.
    m_failure->setContentsMargins(0, 12, 0, 0);
    m_failure->hide();
    m_stack->addWidget(m_failure);
    m_stack->addSpacing(20);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_skip = new QPushButton("Skip", this);
    QuietButtonStyle::apply(m_skip);
    m_skip->setToolTip("Close the questions. " + m_harness + " decides and says what it assumed.");
    connect(m_skip, &QPushButton::clicked, this, &QuestionCard::skip);
    m_back = new QPushButton("Back", this);
    QuietButtonStyle::apply(m_back);
    connect(m_back, &QPushButton::clicked, this, [this] { go(m_step - 1); });
    m_next = new QPushButton("Next", this);
    InkCapsuleStyle::apply(m_next);
    connect(m_next, &QPushButton::clicked, this, &QuestionCard::advance);
    // The order of the list is the order in the row, and the stretch after Skip pushes Back and
    // Next to the right.
    for (QPushButton* button : {m_skip, m_back, m_next}) {
        // Keys reach the buttons only through the card's actions.
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button, 0, Qt::AlignVCenter);
        if (button == m_skip)
            row->addStretch(1);
    }
    m_stack->addLayout(row);

    // Window shortcuts, so that they act wherever the keyboard is in the window (the field, the
    // option list, the transcript); a held key repeats nothing.
    m_return = new QAction(this);
    m_return->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_return->setAutoRepeat(false);
    // Only Return passes through the arming; the Next button calls advance() directly.
    connect(m_return, &QAction::triggered, this, [this] {
        if (m_arming.armed())
            advance();
    });
    addAction(m_return);
    m_escape = new QAction(this);
    m_escape->setShortcut(QKeySequence(Qt::Key_Escape));
    m_escape->setAutoRepeat(false);
    connect(m_escape, &QAction::triggered, this, &QuestionCard::skip);
    addAction(m_escape);
    // Lets Return start working when the delay runs out, without any input from the person.
    connect(&m_arming, &ReturnArming::armedChanged, this, &QuestionCard::updateKeys);

    recolour();
    // The card is not visible yet, so focus and arming are left to showEvent().
    startAfresh();
}

// Counterpart of OptionList::letterIndex(): 65 is "A", so index 2 gives "C" and letterIndex("C")
// gives 2 again. That holds for indices 0 to 25.
QString QuestionCard::letter(int index)
{
    return QString(QChar(char16_t(65 + index)));
}

void QuestionCard::setAsked(AgentQuestions asked)
{
    // An equal number of questions keeps m_answers in step with them, so the answers and the
    // current step can stay even if the wording changed. Focus and arming are not touched on this
    // path.
    if (asked.id == m_asked.id && asked.questions.size() == m_asked.questions.size()) {
        // Compared before the move below overwrites the old questions.
        const bool changed = asked.questions != m_asked.questions;
        m_asked = std::move(asked);
        if (changed) {
            rebuildQuestion();
            refresh();
        }
        return;
    }
    m_asked = std::move(asked);
    startAfresh();
}

void QuestionCard::carryOver(const QuestionCard& other)
{
    // Stricter than setAsked(): the questions themselves must be equal too, or nothing is taken
    // over.
    if (other.m_asked.id != m_asked.id || other.m_asked.questions != m_asked.questions ||
        other.m_answers.size() != m_answers.size())
        return;
    m_answers = other.m_answers;
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires: without questions it would be -1.
    m_step = std::clamp(other.m_step, 0, std::max(0, int(m_asked.questions.size()) - 1));
    rebuildQuestion();
    refresh();
    if (isVisible())
        takeFocus();
}

// Changes the message only. It stays through moves between questions until a submit, a skip or a
// fresh start hides it.
void QuestionCard::showFailure(Action action, const QString& reason)
{
    m_failure->setText(action == Action::submit
                           ? "Your answers were not saved: " + reason +
                                 ". They are still here; press Submit to try again."
                           : "The questions could not be closed: " + reason +
                                 ". Press Skip to try again.");
    m_failure->show();
}

void QuestionCard::setShortcutsEnabled(bool enabled)
{
    m_shortcutsEnabled = enabled;
    updateKeys();
}

// Goes by the window's focus widget, so it also answers while the window is inactive. Focus on
// anything else, such as the transcript, gives no value.
std::optional<QuestionCard::Focus> QuestionCard::focus() const
{
    QWidget* focused = window()->focusWidget();
    if (focused == m_options)
        return Focus::options;
    if (focused == m_field->edit())
        return Focus::field;
    return std::nullopt;
}

QLineEdit* QuestionCard::field() const
{
    return m_field->edit();
}

std::vector<OptionCard*> QuestionCard::optionCards() const
{
    return m_options->cards();
}

// Null when the step lies outside the questions, as it does for an empty set, so callers test it.
// The pointer is valid until m_asked is replaced.
const Question* QuestionCard::current() const
{
    if (m_step < 0 || m_step >= int(m_asked.questions.size()))
        return nullptr;
    return &m_asked.questions[m_step];
}

Answer* QuestionCard::currentAnswer()
{
    if (m_step < 0 || m_step >= int(m_answers.size()))
        return nullptr;
    return &m_answers[m_step];
}

bool QuestionCard::isLast() const
{
    return m_step == int(m_asked.questions.size()) - 1;
}

// A step without an answer counts as empty, which keeps Next, Return and advance() from doing
// anything for an empty set.
bool QuestionCard::currentIsEmpty() const
{
    return m_step < 0 || m_step >= int(m_answers.size()) || m_answers[m_step].isEmpty();
}

// A single choice replaces the earlier one and drops the own words; picking it again keeps it.
// With several choices a pick toggles: from A and B, picking A leaves B, and picking it once more
// gives B, A, the order of picking.
void QuestionCard::choose(const std::string& label)
{
    const Question* question = current();
    Answer* answer = currentAnswer();
    if (!question || !answer)
        return;
    if (!question->multiSelect) {
        answer->chosen = {label};
        answer->other.reset();
    } else if (auto at = std::find(answer->chosen.begin(), answer->chosen.end(), label);
               at != answer->chosen.end()) {
        answer->chosen.erase(at);
    } else {
        answer->chosen.push_back(label);
    }
    // Comes first so that the cards and the field show the new answer; after a single choice this
    // also empties the field.
    refresh();
    // An option picked by its letter may lie where the options are scrolled out of sight.
    for (OptionCard* card : m_options->cards())
        if (card->option().label == label)
            static_cast<QScrollArea*>(m_optionsView)->ensureWidgetVisible(card, 0, 0);
}

void QuestionCard::setOtherText(const QString& text)
{
    const Question* question = current();
    Answer* answer = currentAnswer();
    if (!question || !answer)
        return;
    // An emptied field is stored as an empty string, not as no value. With a single choice, typing
    // one character drops the chosen option, and deleting that character does not bring it back.
    answer->other = text.toStdString();
    // Own words replace a single choice and stand beside several.
    if (!question->multiSelect && !text.isEmpty())
        answer->chosen.clear();
    refresh();
}

QString QuestionCard::otherText() const
{
    if (m_step < 0 || m_step >= int(m_answers.size()) || !m_answers[m_step].other)
        return {};
    return QString::fromStdString(*m_answers[m_step].other);
}

// A step out of range is ignored. Going to the step already shown redraws it and places the focus,
// but leaves the arming as it is.
void QuestionCard::go(int step)
{
    if (step < 0 || step >= int(m_asked.questions.size()))
        return;
    // Has to be worked out before m_step is overwritten.
    const bool moved = step != m_step;
    m_step = step;
    rebuildQuestion();
    refresh();
    takeFocus();
    if (moved)
        m_arming.restart();
}

// Does nothing while the current answer is empty. Before the last question it moves on by one, and
// go() starts the arming again, so the next Return has to wait; on the last it submits.
void QuestionCard::advance()
{
    if (currentIsEmpty())
        return;
    if (!isLast()) {
        go(m_step + 1);
        return;
    }
    // Hidden before the callback runs, so that a failure reported from within it stays on show.
    m_failure->hide();
    // The owner may replace the card in answer; nothing of it is touched afterwards.
    if (m_answer)
        m_answer(m_answers);
}

void QuestionCard::skip()
{
    m_failure->hide();
    // The owner may replace the card in answer; nothing of it is touched afterwards.
    if (m_skipAction)
        m_skipAction();
}

// Answers are reset before the refresh that reads them. A hidden card takes no focus and starts no
// arming here, as showEvent() does both.
void QuestionCard::startAfresh()
{
    m_failure->hide();
    m_step = 0;
    // One empty answer for each question, so that m_step can index both lists.
    m_answers.assign(m_asked.questions.size(), Answer{});
    rebuildQuestion();
    refresh();
    if (isVisible()) {
        takeFocus();
        m_arming.restart();
    }
}

// With options the list gets the keyboard, so that letters pick; without them the field does, so
// that letters are typed.
void QuestionCard::takeFocus()
{
    const Question* question = current();
    if (!question)
        return;
    if (question->options.empty())
        m_field->edit()->setFocus(Qt::OtherFocusReason);
    else
        m_options->setFocus(Qt::OtherFocusReason);
}

// Sets what depends on the question alone. The new cards come up unselected and the field keeps
// its old text, so each caller follows with refresh().
void QuestionCard::rebuildQuestion()
{
    const Question* question = current();
    const bool hasOptions = question && !question->options.empty();
    m_question->setText(question ? QString::fromStdString(question->question) : QString());
    const bool hasDetail = question && question->detail;
    m_detail->setText(hasDetail ? QString::fromStdString(*question->detail) : QString());
    m_detail->setVisible(hasDetail);
    m_detailGap->changeSize(0, hasDetail ? 4 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (question)
        m_options->setOptions(*question);
    else
        m_options->setOptions(Question{});
    m_optionsView->setVisible(hasOptions);
    m_optionsGap->changeSize(0, hasOptions ? 18 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // With options the spacing is 18 above them and 8 below. Without them the gap above closes,
    // and this one takes over its 18 to keep the field clear of the question.
    m_fieldGap->changeSize(0, hasOptions ? 8 : 18, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_field->edit()->setPlaceholderText(hasOptions ? "Something else…" : "Your answer");
    // Changing a spacer's size does not tell its layout, which would go on using the old gaps.
    m_stack->invalidate();
    for (OptionCard* card : m_options->cards())
        card->recolour();
}

// Writes the current answer into the widgets without changing it. Whatever alters the answers, the
// step or the questions ends here, so that buttons and keys agree with them.
void QuestionCard::refresh()
{
    const std::size_t count = m_asked.questions.size();
    if (count < 2)
        m_header->setText(m_harness + " asks");
    else
        m_header->setText(QString("Question %1 of %2").arg(m_step + 1).arg(count));

    const Answer* answer = m_step < int(m_answers.size()) ? &m_answers[m_step] : nullptr;
    for (OptionCard* card : m_options->cards()) {
        const std::string& label = card->option().label;
        card->setSelected(answer && std::find(answer->chosen.begin(), answer->chosen.end(),
                                              label) != answer->chosen.end());
    }
    const QString words = otherText();
    // Setting the text moves the cursor to the end and clears the undo history, so while the
    // person types, with both texts equal, it is left alone.
    if (m_field->edit()->text() != words)
        m_field->edit()->setText(words);

    m_back->setVisible(m_step >= 1);
    m_next->setText(isLast() ? "Submit" : "Next");
    m_next->setEnabled(!currentIsEmpty());
    updateKeys();
}

bool QuestionCard::fitInto(int width, int height)
{
    int limit = QWIDGETSIZE_MAX;
    // Asks whether the view was hidden explicitly. isVisible() would also be false while the card
    // itself is not shown, and the fit would then be skipped.
    if (!m_optionsView->isHidden()) {
        const QMargins margins = m_stack->contentsMargins();
        const int inner = width - margins.left() - margins.right();
        const int all = m_options->heightForWidth(inner);
        // Works out what the card lacks with its options at full height, by swapping their present
        // height for the full one. If the card needs 500 with 200 for the view, and the list needs
        // 350, the full card is 650; in 600 the excess is 50 and the limit 300. Counting from the
        // full height gives the same result whatever limit was set before.
        const int excess =
            heightForWidth(width) - m_optionsView->heightForWidth(inner) + all - height;
        // The first card's height is the floor: if it is 44 and only 30 would be left, the limit
        // is 44 and the card ends up taller than asked.
        const std::vector<OptionCard*>& cards = m_options->cards();
        if (excess > 0)
            limit =
                std::max(cards.empty() ? 0 : cards.front()->heightForWidth(inner), all - excess);
    }
    // Set only when it changes: each change lays the card out again, and the owner's stack
    // after it, which asks for the fit once more.
    if (m_optionsView->maximumHeight() == limit)
        return false;
    m_optionsView->setMaximumHeight(limit);
    m_stack->invalidate();
    return true;
}

void QuestionCard::updateKeys()
{
    // Return needs all three: shortcuts allowed, the delay passed and something answered. A
    // disabled action gives up its key, which is then free for others in the window.
    m_return->setEnabled(m_shortcutsEnabled && m_arming.armed() && !currentIsEmpty());
    m_escape->setEnabled(m_shortcutsEnabled);
}

// The labels and the field hold colours set on them directly, which do not follow a new palette,
// so each is set again.
void QuestionCard::recolour()
{
    colourText(m_header, Palette::muted());
    colourText(m_question, Palette::ink());
    colourText(m_detail, Palette::muted());
    colourText(m_failure, Palette::failed());
    m_field->recolour();
    for (OptionCard* card : m_options->cards())
        card->recolour();
    update();
}

void QuestionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawRounded(painter, QRectF(rect()), 12, Palette::paper(), Palette::line());
}

void QuestionCard::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // A window shown again after being minimised keeps its focus and its arming.
    if (event->spontaneous())
        return;
    takeFocus();
    m_arming.restart();
}

void QuestionCard::hideEvent(QHideEvent* event)
{
    // Nothing is left to arm Return on a card out of sight; showEvent() starts the delay over.
    m_arming.stop();
    QFrame::hideEvent(event);
}

void QuestionCard::changeEvent(QEvent* event)
{
    // The recolouring sets palettes on the card's children and not on the card, so it does not
    // bring this event back.
    QFrame::changeEvent(event);
    // A card inside the window hears of a new appearance as a change of the palette it takes
    // from the window; only windows are told of the application's.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        recolour();
}

} // namespace tollin
