#pragma once

#include "AgentMenu.h"
#include "Completion.h"
#include "CompletionMenu.h"
#include "ConfigOption.h"
#include "Harness.h"
#include "ModelSwitcher.h"
#include "SessionUpdate.h"
#include "TollinSettings.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QShortcut;

namespace tollin {

class Composer;
class PendingMessages;
class PressScale;

// The composer's send and stop buttons: a symbol in a 28 pt square on an ink rounded rectangle,
// or on the hairline colour when quiet; the ink pales while disabled.
class InkButton : public QAbstractButton {
    Q_OBJECT

public:
    InkButton(const QString& symbol, QWidget* parent = nullptr);

    void setQuiet(bool quiet);
    bool isQuiet() const { return m_quiet; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_quiet = false;
    PressScale* m_press;
};

// The draft's editor: asks the composer about every key first, and claims a key ahead of the
// window's shortcuts only when the composer consumes it.
class ComposerEditor : public QTextEdit {
    Q_OBJECT

public:
    explicit ComposerEditor(Composer* composer);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Puts the caret where the pointer is when the editor's own hit test put it elsewhere.
    void followPointer(const QMouseEvent* event, bool extends);

    Composer* m_composer;
};

// The box in which the person writes to the agent: the waiting follow-ups, the growing editor of
// the draft with completion of slash commands and "@" file mentions, and the row of the agent,
// model and mode menus with the send and stop buttons. It owns no model: the pane gives it its
// values and carries out its actions.
class Composer : public QWidget {
    Q_OBJECT

public:
    // What Return does in the editor.
    enum class ReturnAction {
        newLine, // left to the editor
        send,
        apply,   // applies the highlighted completion choice
        nothing, // consumed without effect (an unsendable draft under the send key Enter)
    };

    explicit Composer(QWidget* parent = nullptr);

    // The draft; setting it moves the caret to its end.
    QString text() const;
    void setText(const QString& text);
    // Takes over where the person was in another composer's draft, the same text (the pane made
    // again around the same session): the caret or selection, and a menu closed with Escape.
    void carryOver(const Composer& other);
    void setPlaceholder(const QString& placeholder);
    void setCanSend(bool canSend);
    void setRunning(bool running);
    void setSteers(bool steers);
    void setOptions(std::vector<ConfigOption> options);
    // The agent menu shows only with both a current agent and the right to switch.
    void setAgents(std::optional<Harness> harness, std::vector<Harness> harnesses, bool canChoose);
    void setCommands(std::vector<AvailableCommand> commands);
    void setFiles(std::vector<MentionCandidate> files);
    void setPending(const std::vector<std::string>& pending);
    void setShortcutsEnabled(bool enabled);
    void setSendKey(TollinSettings::SendKey key);
    // Where the completion menu floats; the composer's window unless set.
    void setMenuHost(QWidget* host);

    std::function<void()> onSend;
    std::function<void()> onStop;
    std::function<void()> onRefreshFiles;
    std::function<void(int index)> onWithdraw;
    ChooseOption onChoose;
    std::function<void(const Harness& harness)> onChooseHarness;

    // Derived values.
    bool sendable() const;
    std::optional<std::size_t> cursor() const;
    const std::optional<Completion>& activeCompletion() const { return m_active; }
    const std::vector<CompletionChoice>& choices() const { return m_choices; }
    int highlighted() const { return m_highlighted; }
    bool editorFocused() const { return m_focused; }

    ComposerEditor* editor() const { return m_editor; }
    CompletionMenu* menu() const { return m_menu; }
    PendingMessages* pendingList() const { return m_pending; }
    InkButton* sendButton() const { return m_send; }
    InkButton* stopButton() const { return m_stop; }
    AgentMenu* agentMenu() const { return m_agentMenu; }
    ModeMenu* modeMenu() const { return m_modeMenu; }
    ModelSwitcher* modelSwitcher() const { return m_switcher; }
    // Whether the window shortcuts of the buttons (Escape, Ctrl+Return) can fire now.
    bool stopShortcutLive() const;
    bool sendShortcutLive() const;

    // Picks a choice by index (clamped to the last); nothing without an active token.
    void applyChoice(int index);

    static bool isSendable(bool canSend, const QString& draft);
    static ReturnAction returnAction(TollinSettings::SendKey key, Qt::KeyboardModifiers modifiers,
                                     bool hasChoices, bool sendable);
    static std::vector<CompletionChoice> choicesFor(const std::optional<Completion>& token,
                                                    const std::vector<AvailableCommand>& commands,
                                                    const std::vector<MentionCandidate>& files);
    // The draft with the choice written over the token, and the caret after it (UTF-16).
    struct Applied {
        QString text;
        int caret = 0;
    };
    static Applied applying(const CompletionChoice& choice, const Completion& token,
                            const QString& draft);
    static QString sendHelp(bool running, bool steers, TollinSettings::SendKey key);

    // A label of the bottom row as the row's room is shared out: its widths whole, without the
    // switcher's effort, and at its narrowest; absent when it is not shown at all.
    struct RowLabel {
        int whole = 0;
        int compact = 0;
        int narrowest = 0;
        bool present = false;
    };
    // The widths of the agent menu, the switcher and the mode menu in a room (each followed by
    // the row's spacing). They give way in turn until the row fits: the switcher's effort, then
    // the agent's name, the model's name and the mode's name, each cut down to its narrowest, and
    // at last the agent menu and then the mode menu, which are left out (width 0).
    static std::array<int, 3> shareRow(const std::array<RowLabel, 3>& labels, int room);

    static constexpr int editorMinimum = 44;
    static constexpr int rowSpacing = 4;
    static constexpr int editorMaximum = 200;
    static constexpr int fileLimit = 50;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ComposerEditor;
    // Whether the composer itself handles the key in the editor; with act, also does it.
    bool handlesKey(QKeyEvent* event, bool act);
    void setFocused(bool focused);
    void editorChanged();
    // The caret or the selection moved: the completion is judged again unless this event's
    // change of text already judged it at the same place.
    void caretMoved();
    void updateCompletion();
    // The run of the draft before the caret that can hold its token: from the nearest white
    // space before it (or the draft's start) up to the caret, in UTF-16 positions of the
    // document; none with a selection, or when the run is longer than any token worth completing.
    struct Neighbourhood {
        int start = 0;
        QString text;
    };
    std::optional<Neighbourhood> neighbourhood() const;
    // The count of characters before a document position that starts a character, from the count
    // kept for the last such position asked for while no edit came before it.
    std::size_t charactersBefore(int position) const;
    void noteEdit(int position);
    void updateChoices();
    void updateButtons();
    // Shares the bottom row's room out among its labels.
    void fitRow();
    void fitEditor();
    void placeMenu();
    void placeBacking();
    void setHighlighted(int index);
    // Replaces the draft and puts the caret, judging the completion once, at the end.
    void replaceDraft(const QString& text, int caret);

    ComposerEditor* m_editor;
    PendingMessages* m_pending;
    QWidget* m_pendingRule;
    AgentMenu* m_agentMenu;
    ModelSwitcher* m_switcher;
    ModeMenu* m_modeMenu;
    InkButton* m_stop;
    InkButton* m_send;
    CompletionMenu* m_menu;
    QShortcut* m_stopShortcut;
    std::vector<QShortcut*> m_sendShortcuts;
    QPointer<QWidget> m_menuHost;
    // Casts the composer's shadow from behind it. A sibling, because a graphics effect on the
    // composer itself would keep the effects of its buttons from drawing.
    QPointer<QWidget> m_backing;

    bool m_canSend = false;
    bool m_running = false;
    bool m_steers = false;
    bool m_shortcutsEnabled = true;
    bool m_focused = false;
    // Whether the agent and mode menus are offered; the row's room may still leave them out.
    bool m_offersAgents = false;
    bool m_offersModes = false;
    TollinSettings::SendKey m_sendKey = TollinSettings::SendKey::enter;
    std::vector<AvailableCommand> m_commands;
    std::vector<MentionCandidate> m_files;
    std::optional<Completion> m_token; // under the caret, before the dismissal
    std::optional<Completion> m_dismissed;
    std::optional<Completion> m_active;
    std::vector<CompletionChoice> m_choices;
    int m_highlighted = 0;
    bool m_replacing = false; // the whole draft is being replaced
    // Edits of the draft so far, and the place (edits, caret, anchor) last judged for completion.
    std::uint64_t m_edits = 0;
    std::array<std::uint64_t, 3> m_judged{~std::uint64_t(0), 0, 0};
    // Characters before a document position, kept while the draft before it is unchanged.
    mutable int m_countedTo = 0;
    mutable std::size_t m_counted = 0;
};

} // namespace tollin
