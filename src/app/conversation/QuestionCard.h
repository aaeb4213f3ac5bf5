#pragma once

#include "AgentQuestions.h"
#include "ReturnArming.h"

#include <QAbstractButton>
#include <QFrame>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace tollin {

class OptionList;
class OwnWordsField;

// One option of a question: its choice mark, label, description and key letter. Pressing it
// anywhere picks it; it never takes the keyboard itself.
class OptionCard : public QAbstractButton {
    Q_OBJECT

public:
    OptionCard(Question::Option option, QString letter, bool multiSelect,
               QWidget* parent = nullptr);

    const Question::Option& option() const { return m_option; }
    QString letter() const { return m_letter; }
    bool multiSelect() const { return m_multiSelect; }
    bool selected() const { return isChecked(); }
    bool hovered() const { return m_hovered; }
    void setSelected(bool selected);

    void recolour();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // The card shows the answer's choice; a press only asks for a pick.
    void nextCheckState() override {}

private:
    Question::Option m_option;
    QString m_letter;
    bool m_multiSelect;
    bool m_hovered = false;
    QLabel* m_label;
    QLabel* m_description = nullptr;
};

// The panel in place of the composer in which the person answers an agent's questions, one at a
// time: options to choose (by pointer or by their letter keys while the option list has the
// keyboard), own words beside or instead of them, Back and Next, and Submit on the last one,
// which hands every answer over at once. Skip, or Escape, closes the questions unanswered.
//
// Return advances only once the arming delay has passed since the question was shown, and one
// press advances at most one question. The card's keys are window shortcuts: the owner turns
// them off (setShortcutsEnabled) while an overlay of the window takes Escape or Return itself,
// so that the two never compete for one key.
class QuestionCard : public QFrame {
    Q_OBJECT

public:
    enum class Focus { options, field };

    using AnswerAction = std::function<void(const std::vector<Answer>& answers)>;
    using SkipAction = std::function<void()>;

    QuestionCard(QString harness, AgentQuestions asked, AnswerAction answer, SkipAction skip,
                 QWidget* parent = nullptr,
                 std::chrono::milliseconds armingDelay = ReturnArming::standardDelay);

    // The key letter of an option: "A" for the first, then "B", "C", …
    static QString letter(int index);

    // The session's open questions, read again. The same set keeps everything the person has
    // entered (also after an answer the session could not save, so Submit can be pressed again);
    // another set starts afresh on its first question.
    void setAsked(AgentQuestions asked);
    const AgentQuestions& asked() const { return m_asked; }
    // Takes over what the person entered in another card of the same set, and the question it
    // was at (the pane made again around the same session); nothing from another set.
    void carryOver(const QuestionCard& other);

    // Tells the person, under the question, that the answers just submitted (or the Skip just
    // pressed) were not saved, and why. The card keeps everything entered for the button to be
    // pressed again, which takes the message away.
    enum class Action { submit, skip };
    void showFailure(Action action, const QString& reason);

    void setShortcutsEnabled(bool enabled);
    bool shortcutsEnabled() const { return m_shortcutsEnabled; }

    int step() const { return m_step; }
    const std::vector<Answer>& answers() const { return m_answers; }
    bool armed() const { return m_arming.armed(); }
    std::optional<Focus> focus() const;

    // The actions of the buttons and keys.
    void choose(const std::string& label);
    void setOtherText(const QString& text);
    QString otherText() const;
    void go(int step);
    void advance();
    void skip();

    // The parts, for the owner's layout and for tests.
    QLabel* header() const { return m_header; }
    QLabel* questionLabel() const { return m_question; }
    QLabel* detailLabel() const { return m_detail; }
    QLabel* failureLabel() const { return m_failure; }
    OptionList* optionList() const { return m_options; }
    QLineEdit* field() const;
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    std::vector<OptionCard*> optionCards() const;

    // Keeps the card within `height` at `width`: when its texts and options need more (many
    // options on a short window), the options take what is left and scroll; never less than
    // the height of one option. A height of QWIDGETSIZE_MAX gives the options all they need.
    // Whether the options' height changed.
    bool fitInto(int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const Question* current() const;
    Answer* currentAnswer();
    bool isLast() const;
    bool currentIsEmpty() const;
    void startAfresh();
    void takeFocus();
    void rebuildQuestion();
    void refresh();
    void recolour();
    void updateKeys();

    QString m_harness;
    AgentQuestions m_asked;
    AnswerAction m_answer;
    SkipAction m_skipAction;
    ReturnArming m_arming;
    int m_step = 0;
    std::vector<Answer> m_answers;
    bool m_shortcutsEnabled = true;

    QVBoxLayout* m_stack;
    QLabel* m_header;
    QLabel* m_question;
    QLabel* m_detail;
    QSpacerItem* m_detailGap;
    QSpacerItem* m_optionsGap;
    OptionList* m_options;
    QWidget* m_optionsView;
    QSpacerItem* m_fieldGap;
    OwnWordsField* m_field;
    QLabel* m_failure;
    QPushButton* m_skip;
    QPushButton* m_back;
    QPushButton* m_next;
    QAction* m_return;
    QAction* m_escape;
};

// The option cards of the question shown, one above the other; a focus target that picks an
// option by its letter key.
class OptionList : public QWidget {
    Q_OBJECT

public:
    explicit OptionList(QWidget* parent = nullptr);

    void setOptions(const Question& question);
    const std::vector<OptionCard*>& cards() const { return m_cards; }

    // The option index a key press names, if any: one character whose upper case begins with a
    // letter from A to Z.
    static std::optional<int> letterIndex(const QString& text);

signals:
    void picked(const std::string& label);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<OptionCard*> m_cards;
    QVBoxLayout* m_column;
};

} // namespace tollin
