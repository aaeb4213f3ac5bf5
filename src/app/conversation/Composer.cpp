#include "Composer.h"

#include "ButtonStyles.h"
#include "CardSurface.h"
#include "Hairline.h"
#include "Mentions.h"
#include "Palette.h"
#include "PendingMessages.h"
#include "Symbols.h"
#include "Text.h"
#include "TextDocument.h"
#include "Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

std::u16string_view utf16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The longest run before the caret, in UTF-16 code units, searched for its token; a longer run
// (a pasted line of minified JSON, say) offers no completion, as no command or path is as long.
constexpr int tokenReach = 4096;

// A character of the document as the draft's plain text has it. Unlike
// QTextDocument::toPlainText, a no-break space stays one: it may be part of a file's name in a
// mention, which would otherwise name a file that is not there.
QChar plain(QChar c)
{
    switch (c.unicode()) {
    case 0xfdd0: // a frame's start
    case 0xfdd1: // a frame's end
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
        return u'\n';
    default:
        return c;
    }
}

std::string lowered(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

} // namespace

InkButton::InkButton(const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_press(PressStyle::apply(this))
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(28, 28);
}

void InkButton::setQuiet(bool quiet)
{
    if (m_quiet == quiet)
        return;
    m_quiet = quiet;
    update();
}

void InkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_quiet ? Palette::line() : Palette::ink();
    if (!m_quiet && !isEnabled())
        fill.setAlphaF(0.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    const QColor tint = m_quiet ? Palette::ink() : Palette::paper();
    const QPixmap icon = Symbols::pixmap(m_symbol, tint, QSizeF(12, 12), devicePixelRatioF());
    painter.drawPixmap(QRectF(8, 8, 12, 12), icon, QRectF(icon.rect()));
}

ComposerEditor::ComposerEditor(Composer* composer) : m_composer(composer)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setFont(systemFont(14));
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; }");
}

bool ComposerEditor::event(QEvent* event)
{
    // Claimed ahead of the window's shortcuts only when the composer consumes the key, so no
    // window shortcut is swallowed and none fires as well.
    if (event->type() == QEvent::ShortcutOverride &&
        m_composer->handlesKey(static_cast<QKeyEvent*>(event), false)) {
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void ComposerEditor::keyPressEvent(QKeyEvent* event)
{
    if (m_composer->handlesKey(event, true)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ComposerEditor::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    m_composer->setFocused(true);
}

void ComposerEditor::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    m_composer->setFocused(false);
}

void ComposerEditor::insertFromMimeData(const QMimeData* source)
{
    // A paste or a drop arrives as the plain text that was copied. Left to itself the editor
    // reads a source that offers Markdown first as Markdown, rich text refused or not, and keeps
    // only what that shows: the marks, the fences of code and the addresses of links are lost.
    if (source && source->hasText()) {
        QTextCursor cursor = textCursor();
        cursor.insertText(source->text());
        setTextCursor(cursor);
        ensureCursorVisible();
        return;
    }
    QTextEdit::insertFromMimeData(source);
}

void ComposerEditor::mousePressEvent(QMouseEvent* event)
{
    QTextEdit::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        followPointer(event, event->modifiers() & Qt::ShiftModifier);
}

void ComposerEditor::mouseMoveEvent(QMouseEvent* event)
{
    QTextEdit::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton)
        followPointer(event, true);
}

void ComposerEditor::followPointer(const QMouseEvent* event, bool extends)
{
    // The editor's hit test takes a point over the right part of an emoji that the font draws in
    // several glyphs for the end of the line; where it did, the caret goes to the emoji's edge.
    const QPointF at =
        event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(at, Qt::FuzzyHit);
    const int wanted = positionAt(*document(), at, hit);
    QTextCursor caret = textCursor();
    // A press on a selection keeps it, to be dragged away.
    if (wanted < 0 || wanted == hit || caret.position() != hit ||
        (!extends && caret.hasSelection()))
        return;
    caret.setPosition(wanted, extends ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(caret);
}

Composer::Composer(QWidget* parent)
    : QWidget(parent), m_editor(new ComposerEditor(this)), m_pending(new PendingMessages),
      m_pendingRule(new Hairline), m_agentMenu(new AgentMenu), m_switcher(new ModelSwitcher),
      m_modeMenu(new ModeMenu), m_stop(new InkButton("stop.fill")),
      m_send(new InkButton("arrow.up")), m_menu(new CompletionMenu(this))
{
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(14, 14, 14, 10);
    stack->addWidget(m_pending);
    stack->addWidget(m_pendingRule);
    m_pending->hide();
    m_pendingRule->hide();

    auto* editorArea = new QHBoxLayout;
    editorArea->setContentsMargins(2, 0, 2, 0);
    editorArea->addWidget(m_editor);
    stack->addLayout(editorArea);
    m_editor->document()->setDocumentMargin(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing);
    row->addWidget(m_agentMenu, 0, Qt::AlignVCenter);
    row->addWidget(m_switcher, 0, Qt::AlignVCenter);
    row->addWidget(m_modeMenu, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    row->addWidget(m_send, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    m_agentMenu->hide();

    m_stop->setToolTip("Stop (Esc)");
    m_stop->setAccessibleName("Stop");
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (onStop)
            onStop();
    });
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (sendable() && onSend)
            onSend();
    });
    m_stopShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_stopShortcut->setContext(Qt::WindowShortcut);
    connect(m_stopShortcut, &QShortcut::activated, m_stop, &QAbstractButton::click);
    for (QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, m_send, &QAbstractButton::click);
        m_sendShortcuts.push_back(shortcut);
    }

    m_pending->connect(m_pending, &PendingMessages::withdraw, this, [this](int index) {
        if (onWithdraw)
            onWithdraw(index);
    });
    m_agentMenu->onChoose = [this](const Harness& harness) {
        if (onChooseHarness)
            onChooseHarness(harness);
    };
    auto choose = [this](std::string id, std::string value) {
        if (onChoose)
            onChoose(std::move(id), std::move(value));
    };
    m_modeMenu->onChoose = choose;
    m_switcher->onChoose = choose;

    m_menu->hide();
    connect(m_menu, &CompletionMenu::choose, this, [this](const CompletionChoice& choice) {
        const auto found = std::find(m_choices.begin(), m_choices.end(), choice);
        if (found != m_choices.end())
            applyChoice(int(found - m_choices.begin()));
    });
    connect(m_menu, &CompletionMenu::highlight, this, &Composer::setHighlighted);

    connect(m_editor, &QTextEdit::textChanged, this, &Composer::editorChanged);
    connect(m_editor, &QTextEdit::cursorPositionChanged, this, &Composer::caretMoved);
    connect(m_editor, &QTextEdit::selectionChanged, this, &Composer::caretMoved);
    connect(m_editor->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { noteEdit(position); });
    fitEditor();
    updateButtons();
}

QString Composer::text() const
{
    QString text = m_editor->document()->toRawText();
    for (QChar& c : text)
        c = plain(c);
    return text;
}

void Composer::setText(const QString& text)
{
    if (text == this->text())
        return;
    replaceDraft(text, int(text.size()));
}

void Composer::carryOver(const Composer& other)
{
    if (other.text() != text())
        return;
    const QTextCursor was = other.m_editor->textCursor();
    m_dismissed = other.m_dismissed;
    QTextCursor place = m_editor->textCursor();
    place.setPosition(was.anchor());
    place.setPosition(was.position(), QTextCursor::KeepAnchor);
    m_editor->setTextCursor(place);
    updateCompletion();
}

void Composer::replaceDraft(const QString& text, int caret)
{
    // The editor passes through an empty draft with its caret at the start on the way; that
    // is no change of token for the completion.
    m_replacing = true;
    m_editor->setPlainText(text);
    QTextCursor place = m_editor->textCursor();
    place.setPosition(std::clamp(caret, 0, int(text.size())));
    m_editor->setTextCursor(place);
    m_replacing = false;
    editorChanged();
}

void Composer::setPlaceholder(const QString& placeholder)
{
    m_editor->setPlaceholderText(placeholder);
    m_editor->setAccessibleName(placeholder);
}

void Composer::setCanSend(bool canSend)
{
    m_canSend = canSend;
    updateButtons();
}

void Composer::setRunning(bool running)
{
    m_running = running;
    updateButtons();
}

void Composer::setSteers(bool steers)
{
    m_steers = steers;
    updateButtons();
}

void Composer::setOptions(std::vector<ConfigOption> options)
{
    m_offersModes = ModeMenu::modeOption(options).has_value();
    m_modeMenu->setOptions(options);
    m_switcher->setOptions(std::move(options));
    fitRow();
}

void Composer::setAgents(std::optional<Harness> harness, std::vector<Harness> harnesses,
                         bool canChoose)
{
    if (harness)
        m_agentMenu->setAgents(*harness, std::move(harnesses));
    m_offersAgents = harness && canChoose;
    fitRow();
}

std::array<int, 3> Composer::shareRow(const std::array<RowLabel, 3>& labels, int room)
{
    enum { agent, model, mode };
    std::array<int, 3> widths{};
    int over = -room;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        widths[i] = labels[i].present ? labels[i].whole : 0;
        if (labels[i].present)
            over += widths[i] + rowSpacing;
    }
    auto cutTo = [&](int label, int width) {
        if (over <= 0 || !labels[label].present || widths[label] <= width)
            return;
        const int cut = std::min(over, widths[label] - width);
        widths[label] -= cut;
        over -= cut;
    };
    auto leaveOut = [&](int label) {
        if (over <= 0 || !labels[label].present)
            return;
        over -= widths[label] + rowSpacing;
        widths[label] = 0;
    };
    // The effort goes whole or not at all: a part of it would only leave a gap.
    if (over > 0 && labels[model].present && widths[model] > labels[model].compact) {
        over -= widths[model] - labels[model].compact;
        widths[model] = labels[model].compact;
    }
    cutTo(agent, labels[agent].narrowest);
    cutTo(model, labels[model].narrowest);
    cutTo(mode, labels[mode].narrowest);
    leaveOut(agent);
    leaveOut(mode);
    return widths;
}

void Composer::fitRow()
{
    if (!layout())
        return;
    auto describe = [](const MenuLabel& label, bool present) {
        return RowLabel{label.wholeWidth(), label.compactWidth(), label.narrowestWidth(), present};
    };
    MenuLabel& model = *m_switcher->label();
    const std::array<RowLabel, 3> labels{describe(*m_agentMenu, m_offersAgents),
                                         describe(model, !m_switcher->isHidden()),
                                         describe(*m_modeMenu, m_offersModes)};
    const QMargins margins = layout()->contentsMargins();
    int room = width() - margins.left() - margins.right();
    int buttons = 0;
    for (const InkButton* button : {m_stop, m_send}) {
        if (!button->isHidden()) {
            room -= button->width();
            ++buttons;
        }
    }
    room -= std::max(0, buttons - 1) * rowSpacing;
    const std::array<int, 3> widths = shareRow(labels, room);
    m_agentMenu->setWidthLimit(widths[0]);
    m_agentMenu->setVisible(widths[0] > 0);
    model.setWidthLimit(widths[1]);
    m_modeMenu->setWidthLimit(widths[2]);
    m_modeMenu->setVisible(widths[2] > 0);
}

void Composer::setCommands(std::vector<AvailableCommand> commands)
{
    m_commands = std::move(commands);
    updateChoices();
}

void Composer::setFiles(std::vector<MentionCandidate> files)
{
    m_files = std::move(files);
    updateChoices();
}

void Composer::setPending(const std::vector<std::string>& pending)
{
    m_pending->setMessages(pending);
    m_pending->setVisible(!pending.empty());
    m_pendingRule->setVisible(!pending.empty());
    layout()->setContentsMargins(14, pending.empty() ? 14 : 8, 14, 10);
}

void Composer::setShortcutsEnabled(bool enabled)
{
    m_shortcutsEnabled = enabled;
    m_switcher->setShortcutsEnabled(enabled);
    updateButtons();
}

void Composer::setSendKey(TollinSettings::SendKey key)
{
    m_sendKey = key;
    updateButtons();
}

void Composer::setMenuHost(QWidget* host)
{
    m_menuHost = host;
    m_menu->setParent(host);
    placeMenu();
}

bool Composer::isSendable(bool canSend, const QString& draft)
{
    return canSend && !draft.trimmed().isEmpty();
}

bool Composer::sendable() const
{
    if (!m_canSend)
        return false;
    // As isSendable has it, without copying the draft: a draft of words nearly always shows one
    // in its first character.
    const QTextDocument* document = m_editor->document();
    const int end = document->characterCount() - 1;
    for (int i = 0; i < end; ++i)
        if (!plain(document->characterAt(i)).isSpace())
            return true;
    return false;
}

std::optional<Composer::Neighbourhood> Composer::neighbourhood() const
{
    const QTextCursor caret = m_editor->textCursor();
    if (caret.hasSelection())
        return std::nullopt;
    const QTextDocument* document = m_editor->document();
    const int position = caret.position();
    // White space never continues a character, so the run starts a character too.
    int start = position;
    while (start > 0 && !plain(document->characterAt(start - 1)).isSpace()) {
        if (position - start >= tokenReach)
            return std::nullopt;
        --start;
    }
    if (start > 0)
        --start; // the white space, which tells an "@" that starts a word
    Neighbourhood near{start, {}};
    near.text.resize(position - start);
    for (int i = start; i < position; ++i)
        near.text[i - start] = plain(document->characterAt(i));
    return near;
}

std::size_t Composer::charactersBefore(int position) const
{
    if (position < m_countedTo) {
        m_countedTo = 0;
        m_counted = 0;
    }
    if (position > m_countedTo) {
        QTextCursor span(m_editor->document());
        span.setPosition(m_countedTo);
        span.setPosition(position, QTextCursor::KeepAnchor);
        QString piece = span.selectedText();
        for (QChar& c : piece)
            c = plain(c);
        m_counted += characterOffset(utf16(piece), std::size_t(piece.size()));
        m_countedTo = position;
    }
    return m_counted;
}

void Composer::noteEdit(int position)
{
    ++m_edits;
    if (position <= m_countedTo) {
        m_countedTo = 0;
        m_counted = 0;
    }
}

std::optional<std::size_t> Composer::cursor() const
{
    const QTextCursor caret = m_editor->textCursor();
    if (caret.hasSelection())
        return std::nullopt;
    if (const std::optional<Neighbourhood> near = neighbourhood())
        return charactersBefore(near->start) +
               characterOffset(utf16(near->text), std::size_t(near->text.size()));
    return charactersBefore(caret.position());
}

Composer::ReturnAction Composer::returnAction(TollinSettings::SendKey key,
                                              Qt::KeyboardModifiers modifiers, bool hasChoices,
                                              bool sendable)
{
    if (modifiers & (Qt::ShiftModifier | Qt::AltModifier))
        return ReturnAction::newLine;
    const bool control = modifiers & Qt::ControlModifier;
    if (hasChoices && !control)
        return ReturnAction::apply;
    if (key == TollinSettings::SendKey::commandEnter && !control)
        return ReturnAction::newLine;
    return sendable ? ReturnAction::send : ReturnAction::nothing;
}

std::vector<CompletionChoice> Composer::choicesFor(const std::optional<Completion>& token,
                                                   const std::vector<AvailableCommand>& commands,
                                                   const std::vector<MentionCandidate>& files)
{
    std::vector<CompletionChoice> choices;
    if (!token)
        return choices;
    if (token->kind == Completion::Kind::file) {
        for (MentionCandidate& file : Completion::rank(files, token->query, fileLimit))
            choices.push_back({std::move(file)});
        return choices;
    }
    // Names that begin with the query first, then those that hold it elsewhere, each in the
    // agent's order.
    const std::string query = lowered(token->query);
    std::vector<CompletionChoice> rest;
    for (const AvailableCommand& command : commands) {
        const std::string name = lowered(command.name);
        const std::size_t at = name.find(query);
        if (at == 0)
            choices.push_back({command});
        else if (at != std::string::npos)
            rest.push_back({command});
    }
    choices.insert(choices.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
    return choices;
}

Composer::Applied Composer::applying(const CompletionChoice& choice, const Completion& token,
                                     const QString& draft)
{
    std::string replacement;
    bool space = true;
    if (choice.isCommand()) {
        replacement = "/" + choice.command().name;
    } else {
        replacement = Mentions::reference(choice.file().path);
        if (choice.file().isDirectory) {
            // A folder keeps the token open so that the menu goes on inside it.
            replacement += "/";
            space = false;
        }
    }
    const auto [text, caret] = token.inserting(replacement, space, draft.toStdString());
    Applied applied;
    applied.text = QString::fromStdString(text);
    applied.caret = int(utf16Offset(utf16(applied.text), caret));
    return applied;
}

QString Composer::sendHelp(bool running, bool steers, TollinSettings::SendKey key)
{
    const QString prefix = !running ? "Send ("
                           : steers ? "Send into this turn ("
                                    : "Send when the turn ends (";
    return prefix + (key == TollinSettings::SendKey::enter ? "Enter" : "Ctrl+Enter") + ")";
}

void Composer::applyChoice(int index)
{
    if (!m_active || m_choices.empty())
        return;
    const std::optional<Neighbourhood> near = neighbourhood();
    if (!near)
        return;
    const CompletionChoice choice =
        m_choices[std::size_t(std::clamp(index, 0, int(m_choices.size()) - 1))];
    // Only the token, and a space standing after it, are written over, as one edit of the
    // document (a replaced selection is one step to undo): the rest of the draft stays exactly as
    // it is, and one undo brings the token back.
    const QTextDocument* document = m_editor->document();
    const int caret = m_editor->textCursor().position();
    const std::size_t before = charactersBefore(near->start);
    if (m_active->range.start < before)
        return;
    const std::size_t leading = m_active->range.start - before;
    const int from = near->start + int(utf16Offset(utf16(near->text), leading));
    // The character after the token, whole, when it may be a space: one with a mark on it is not.
    const int end = document->characterCount() - 1;
    int to = caret;
    if (to < end && document->characterAt(to) == u' ') {
        to = std::min(end, to + 3);
        if (to < end && document->characterAt(to - 1).isHighSurrogate())
            ++to;
    }
    QString piece(to - from, Qt::Uninitialized);
    for (int i = from; i < to; ++i)
        piece[i - from] = plain(document->characterAt(i));
    Completion token = *m_active;
    token.range = {0, token.range.end - token.range.start};
    const Applied applied = applying(choice, token, piece);
    // What follows the token and comes out unchanged is left in place.
    qsizetype kept = 0;
    while (kept < to - caret && kept < applied.text.size() - applied.caret &&
           piece[piece.size() - 1 - kept] == applied.text[applied.text.size() - 1 - kept])
        ++kept;
    m_replacing = true;
    QTextCursor edit(m_editor->document());
    edit.setPosition(from);
    edit.setPosition(to - int(kept), QTextCursor::KeepAnchor);
    edit.insertText(applied.text.left(applied.text.size() - kept));
    QTextCursor place = m_editor->textCursor();
    place.setPosition(from + applied.caret);
    m_editor->setTextCursor(place);
    m_replacing = false;
    editorChanged();
}

bool Composer::handlesKey(QKeyEvent* event, bool act)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
    const int count = int(m_choices.size());
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Tab || key == Qt::Key_Escape) {
        if (count == 0 || modifiers)
            return false;
        if (!act)
            return true;
        if (key == Qt::Key_Up)
            setHighlighted((m_highlighted - 1 + count) % count);
        else if (key == Qt::Key_Down)
            setHighlighted((m_highlighted + 1) % count);
        else if (key == Qt::Key_Tab)
            applyChoice(std::min(m_highlighted, count - 1));
        else {
            m_dismissed = m_active;
            updateCompletion();
        }
        return true;
    }
    if (!isReturn(key))
        return false;
    const ReturnAction action = returnAction(m_sendKey, modifiers, count > 0, sendable());
    if (!act)
        return true;
    switch (action) {
    case ReturnAction::newLine:
        // Written here rather than by the editor, which would put a line separator, not a
        // line break, for Shift and nothing at all for Alt.
        m_editor->textCursor().insertText("\n");
        m_editor->ensureCursorVisible();
        break;
    case ReturnAction::send:
        if (onSend)
            onSend();
        break;
    case ReturnAction::apply:
        applyChoice(std::min(m_highlighted, count - 1));
        break;
    case ReturnAction::nothing:
        break;
    }
    return true;
}

void Composer::setFocused(bool focused)
{
    m_focused = focused;
    update();
}

void Composer::setHighlighted(int index)
{
    m_highlighted = index;
    m_menu->setHighlighted(std::min(index, int(m_choices.size()) - 1));
}

void Composer::editorChanged()
{
    if (m_replacing)
        return;
    fitEditor();
    // The completion's judging brings the buttons up to date.
    caretMoved();
}

void Composer::caretMoved()
{
    const QTextCursor caret = m_editor->textCursor();
    const std::array<std::uint64_t, 3> place{m_edits, std::uint64_t(caret.position()),
                                             std::uint64_t(caret.anchor())};
    if (place == m_judged)
        return;
    updateCompletion();
}

void Composer::updateCompletion()
{
    if (m_replacing)
        return;
    // Only the run before the caret is read: its token is the draft's, moved by the characters
    // before the run, which are counted only when there is a token.
    const QTextCursor caret = m_editor->textCursor();
    m_judged = {m_edits, std::uint64_t(caret.position()), std::uint64_t(caret.anchor())};
    std::optional<Completion> token;
    if (const std::optional<Neighbourhood> near = neighbourhood()) {
        token =
            Completion::find(near->text.toStdString(),
                             characterOffset(utf16(near->text), std::size_t(near->text.size())));
        if (token) {
            const std::size_t before = charactersBefore(near->start);
            token->range.start += before;
            token->range.end += before;
        }
    }
    if (token != m_token) {
        const bool wasFile = m_token && m_token->kind == Completion::Kind::file;
        m_token = token;
        m_highlighted = 0;
        if (!token)
            m_dismissed.reset();
        if (token && token->kind == Completion::Kind::file && !wasFile && onRefreshFiles)
            onRefreshFiles();
    }
    // A dismissal holds for a token of the same kind starting at the same place.
    const bool dismissed = token && m_dismissed && m_dismissed->kind == token->kind &&
                           m_dismissed->range.start == token->range.start;
    std::optional<Completion> active = dismissed ? std::nullopt : token;
    // A keystroke reports itself as a change of text and of the caret: the choices are ranked
    // once for each token the keystroke makes (the lists' own changes rank them again).
    if (active != m_active) {
        m_active = std::move(active);
        updateChoices();
    }
    updateButtons();
}

void Composer::updateChoices()
{
    m_choices = choicesFor(m_active, m_commands, m_files);
    if (m_choices.empty()) {
        m_menu->hide();
        return;
    }
    m_menu->setChoices(m_choices, std::min(m_highlighted, int(m_choices.size()) - 1));
    placeMenu();
    // Not while the composer is off screen (a question card in its place): the menu would float
    // over what stands there. It comes back with the composer.
    if (!isVisible()) {
        m_menu->hide();
        return;
    }
    m_menu->show();
    m_menu->raise();
}

void Composer::placeBacking()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    if (!m_backing || m_backing->parentWidget() != parent) {
        delete m_backing;
        auto* backing = new CardSurface(12, false, false, parent);
        backing->castShadow();
        backing->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_backing = backing;
    }
    m_backing->setGeometry(geometry());
    m_backing->setVisible(isVisible());
    m_backing->stackUnder(this);
}

void Composer::placeMenu()
{
    QWidget* host = m_menuHost ? m_menuHost.data() : window();
    if (m_menu->parentWidget() != host) {
        const bool shown = m_menu->isVisible();
        m_menu->setParent(host);
        m_menu->setVisible(shown);
    }
    const QPoint topLeft = host == this ? QPoint(0, 0) : mapTo(host, QPoint(0, 0));
    const int height = CompletionMenu::panelHeight(m_choices.size());
    m_menu->setGeometry(topLeft.x(), topLeft.y() - 8 - height, width(), height);
}

void Composer::updateButtons()
{
    const bool canSendNow = sendable();
    m_stop->setVisible(m_running);
    m_stop->setQuiet(canSendNow);
    m_send->setVisible(!m_running || canSendNow);
    m_send->setEnabled(canSendNow);
    m_send->setToolTip(sendHelp(m_running, m_steers, m_sendKey));
    m_send->setAccessibleName(!m_running ? "Send" : m_steers ? "Steer" : "Queue");
    fitRow();
    m_stopShortcut->setEnabled(stopShortcutLive());
    for (QShortcut* shortcut : m_sendShortcuts)
        shortcut->setEnabled(sendShortcutLive());
}

bool Composer::stopShortcutLive() const
{
    return m_shortcutsEnabled && !m_active && m_running;
}

bool Composer::sendShortcutLive() const
{
    return m_shortcutsEnabled && m_send->isVisible() && sendable();
}

void Composer::fitEditor()
{
    const double content = m_editor->document()->documentLayout()->documentSize().height();
    m_editor->setFixedHeight(std::clamp(int(std::ceil(content)), editorMinimum, editorMaximum));
}

void Composer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    CardSurface::paint(painter, rect(), 12, Palette::surface(),
                       m_focused ? Palette::inkWash() : Palette::line());
}

void Composer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each appearance gives the editor the focus, with the caret at the end unless the person
    // already put it somewhere; not while an overlay of the window has the keyboard (the pane
    // may come on screen under the search palette).
    if (m_shortcutsEnabled)
        m_editor->setFocus(Qt::OtherFocusReason);
    placeMenu();
    placeBacking();
    // The choices of the token under the caret, which the hiding took off screen.
    if (!m_choices.empty()) {
        m_menu->show();
        m_menu->raise();
    }
}

void Composer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_backing)
        m_backing->hide();
    m_menu->hide();
}

void Composer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitRow();
    // Only a new width: setting the same one lays the whole draft out again, and the composer's
    // height changes as the draft grows.
    QTextDocument* document = m_editor->document();
    if (document->textWidth() != m_editor->viewport()->width())
        document->setTextWidth(m_editor->viewport()->width());
    fitEditor();
    placeMenu();
    placeBacking();
}

void Composer::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placeMenu();
    placeBacking();
}

void Composer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The editor's style sheet keeps it out of the palette's propagation: a new appearance would
    // leave the draft and the placeholder in the old colours. It takes them from here.
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange)
        return;
    QPalette colours = m_editor->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (const auto role : {QPalette::Text, QPalette::PlaceholderText, QPalette::Highlight,
                                QPalette::HighlightedText})
            colours.setBrush(group, role, palette().brush(group, role));
    m_editor->setPalette(colours);
}

} // namespace tollin
