/*
 * Drives a question card through clicks, typed keys and direct calls, then checks which answers it
 * hands over and when. Most tests build a question set with the helpers, put the card in a fixture
 * window and read back its step, marks, field and collected answers. Return works only once the
 * card is armed, a set delay after a question appears, so the key tests pass a short delay and
 * wait for it, while the others keep a long one. The later tests cover replacing the set, colour
 * changes, wrapping of long words and saved pictures.
 */
#include "QuestionCard.h"

#include "Asks.h"
#include "Grabs.h"
#include "PermissionSheet.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace tollin {
namespace {

using namespace std::chrono_literals;

// Options keep the order of the labels, which is also the order of the marks in Card::selected.
// The detail and the option descriptions stay unset; a test that needs them fills them in
// afterwards.
Question question(const char* text, std::vector<const char*> labels, bool multiSelect = false)
{
    Question q{text, std::nullopt, {}, multiSelect};
    for (const char* label : labels)
        q.options.push_back({label, std::nullopt});
    return q;
}

// Sets made with the default id count as the same set when their questions match too, so a test
// that wants a new set passes another id.
AgentQuestions ask(std::vector<Question> questions, const char* id = "ASK-1")
{
    return AgentQuestions{id, "CONVERSATION", std::move(questions), std::nullopt,
                          AgentQuestions::Status::open, 0};
}

// A card in a plain window, with what it hands over.
struct Card {
    // With the default of ten minutes the card does not arm while a test runs, so these tests see
    // what works without arming. A test that needs Return to submit passes a few hundred
    // milliseconds and calls waitArmed.
    explicit Card(AgentQuestions asked, std::chrono::milliseconds delay = 10min)
    {
        window.resize(640, 600);
        auto* column = new QVBoxLayout(&window);
        // The window owns the card and deletes it. The callbacks hold this fixture's address, so a
        // Card has to stay where it was built; its QWidget member already rules out copying.
        card = new QuestionCard(
            "Claude Code", std::move(asked),
            [this](const std::vector<Answer>& given) {
                // The answers are recorded before onAnswer runs, so a hook that calls back into
                // the card already finds them stored.
                answered.push_back(given);
                if (onAnswer)
                    onAnswer();
            },
            [this] { ++skipped; }, &window, delay);
        column->addWidget(card);
        column->addStretch(1);
    }

    void show() { test::showActive(window); }
    // The key goes to the window and not to the card, so the test also covers how it is routed: to
    // the focused field or to the card's own keys. Call show first, since routing depends on an
    // active window and on focus. Set repeat to imitate a key that is held down.
    void press(Qt::Key key, const QString& text = {}, bool repeat = false)
    {
        test::press(window, key, text, repeat);
    }
    // Spins the event loop until the card's delay has run, giving up after five seconds. Assert on
    // the result, or a later Return fails for a reason that is hard to see.
    bool waitArmed() { return QTest::qWaitFor([&] { return card->armed(); }, 5000); }
    // One mark per option in display order, whatever the order of choosing.
    std::vector<bool> selected() const
    {
        std::vector<bool> marks;
        for (OptionCard* option : card->optionCards())
            marks.push_back(option->selected());
        return marks;
    }

    QWidget window;
    QuestionCard* card;
    std::vector<std::vector<Answer>> answered;
    // Optional hook, run inside the card's answer callback. It lets a test imitate an owner that
    // reacts while the card is still submitting.
    std::function<void()> onAnswer;
    int skipped = 0;
};

TEST(QuestionCard, ChoosingAndOwnWordsMakeTheAnswer)
{
    // Each step chooses a label or, starting with "=", sets the own words to the rest.
    struct Case {
        const char* name;
        bool multiSelect;
        std::vector<std::string> steps;
        Answer expected;
        std::vector<bool> marks;
    };
    // Answers follow the order of choosing and marks the order of display: "C" then "A" gives the
    // labels {"C", "A"} but the marks {true, false, true}. Unset words and erased words differ:
    // after "A", "=x", "=" the words are an empty string, not nullopt, and the replaced "A" does
    // not come back.
    const Case cases[] = {
        {"single: a choice", false, {"A"}, {{"A"}, std::nullopt}, {true, false, false}},
        {"single: again changes nothing", false, {"A", "A"}, {{"A"}, std::nullopt},
         {true, false, false}},
        {"single: another replaces it", false, {"A", "B"}, {{"B"}, std::nullopt},
         {false, true, false}},
        {"single: words replace the choice", false, {"A", "=x"}, {{}, "x"},
         {false, false, false}},
        {"single: a choice empties the words", false, {"=x", "B"}, {{"B"}, std::nullopt},
         {false, true, false}},
        {"single: erased words leave it empty", false, {"A", "=x", "="}, {{}, ""},
         {false, false, false}},
        {"multi: chosen again is unchosen", true, {"A", "C", "A"}, {{"C"}, std::nullopt},
         {false, false, true}},
        {"multi: in the order chosen", true, {"C", "A"}, {{"C", "A"}, std::nullopt},
         {true, false, true}},
        {"multi: words stand beside", true, {"A", "=also this"}, {{"A"}, "also this"},
         {true, false, false}},
        {"blank words", false, {"=  \n "}, {{}, "  \n "}, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card shown(ask({question("Which optimiser?", {"A", "B", "C"}, c.multiSelect)}));
        for (const std::string& step : c.steps) {
            // A search from the back limited to position 0 can match only at the start, so this is
            // a prefix test. A lone "=" leaves an empty string, which is how a case erases the
            // words.
            if (step.rfind("=", 0) == 0)
                shown.card->setOtherText(QString::fromStdString(step.substr(1)));
            else
                shown.card->choose(step);
        }
        // The window is never shown here; the card has to keep answers, marks, field and button in
        // step without being visible.
        EXPECT_EQ(shown.card->answers().front(), c.expected);
        EXPECT_EQ(shown.selected(), c.marks);
        EXPECT_EQ(shown.card->field()->text(), shown.card->otherText());
        // Next follows Answer::isEmpty, so the table needs no column for it.
        EXPECT_EQ(shown.card->nextButton()->isEnabled(), !c.expected.isEmpty());
        // Choosing never moves on.
        EXPECT_EQ(shown.card->step(), 0);
    }
}

TEST(QuestionCard, AdvancesQuestionByQuestionAndSubmitsEveryAnswer)
{
    Card shown(ask({question("Which optimiser?", {"Adam", "SGD"}), question("Batch size?", {}),
                    question("Anything else?", {"No"}, true)}));
    shown.show();
    QuestionCard& card = *shown.card;
    EXPECT_EQ(card.header()->text(), "Question 1 of 3");
    EXPECT_FALSE(card.backButton()->isVisible());
    EXPECT_EQ(card.nextButton()->text(), "Next");
    EXPECT_FALSE(card.nextButton()->isEnabled());
    EXPECT_EQ(card.focus(), QuestionCard::Focus::options);

    card.advance(); // empty: nothing happens
    EXPECT_EQ(card.step(), 0);
    // The empty words that follow were empty already, so they do not undo the choice: the click
    // still moves on, and SGD is still marked after going back.
    card.choose("SGD");
    card.setOtherText("");
    QTest::mouseClick(card.nextButton(), Qt::LeftButton);
    EXPECT_EQ(card.step(), 1);
    EXPECT_EQ(card.header()->text(), "Question 2 of 3");
    EXPECT_TRUE(card.backButton()->isVisible());
    // A question without options hides the list and puts the focus in the field, so the user can
    // type at once.
    EXPECT_FALSE(card.optionList()->isVisible());
    EXPECT_EQ(card.field()->placeholderText(), "Your answer");
    EXPECT_EQ(card.focus(), QuestionCard::Focus::field);
    // The ten-minute delay has not run, yet the click moved on: arming holds back Return, not the
    // pointer.
    EXPECT_FALSE(card.armed());
    card.setOtherText("64");

    // Back keeps both answers; clearing the first stops Next there.
    QTest::mouseClick(card.backButton(), Qt::LeftButton);
    EXPECT_EQ(card.step(), 0);
    EXPECT_EQ(shown.selected(), (std::vector<bool>{false, true}));
    EXPECT_EQ(card.field()->placeholderText(), "Something else…");
    // Own words replace SGD in a single choice, so emptying them afterwards leaves no answer at
    // all and Next goes off until SGD is chosen again.
    card.setOtherText("Lion");
    EXPECT_EQ(card.field()->text(), "Lion");
    card.setOtherText("");
    EXPECT_FALSE(card.nextButton()->isEnabled());
    card.choose("SGD");
    card.advance();
    // One field serves all the questions, so each step has to load that question's words: "64"
    // returns here although the field was last emptied for the first question.
    EXPECT_EQ(card.field()->text(), "64");
    card.advance();
    EXPECT_EQ(card.step(), 2);
    EXPECT_EQ(card.nextButton()->text(), "Submit");
    card.choose("No");
    // Choosing on the last question does not submit by itself; the answers leave the card only
    // with the click.
    EXPECT_TRUE(shown.answered.empty());
    QTest::mouseClick(card.nextButton(), Qt::LeftButton);
    ASSERT_EQ(shown.answered.size(), 1u);
    // One answer per question, in question order. Choosing SGD again dropped the emptied words, so
    // its second part is nullopt and not an empty string.
    EXPECT_EQ(shown.answered.front(),
              (std::vector<Answer>{{{"SGD"}, std::nullopt}, {{}, "64"}, {{"No"}, std::nullopt}}));
}

TEST(QuestionCard, OneQuestionIsHeadedByTheAgent)
{
    Card shown(ask({question("Which optimiser?", {"A", "B", "C"})}));
    EXPECT_EQ(shown.card->header()->text(), "Claude Code asks");
    EXPECT_EQ(shown.card->nextButton()->text(), "Submit");
    EXPECT_FALSE(shown.card->nextButton()->isEnabled());
    // The window is not shown in this test, so isVisible would be false for every widget.
    // isVisibleTo tells whether the button would appear once the window does.
    EXPECT_FALSE(shown.card->backButton()->isVisibleTo(&shown.window));
    EXPECT_EQ(shown.card->skipButton()->toolTip(),
              "Close the questions. Claude Code decides and says what it assumed.");
    EXPECT_EQ(QuestionCard::letter(0), "A");
    EXPECT_EQ(QuestionCard::letter(3), "D");
}

// letterIndex sees only the text and knows nothing of the number of options: "d" gives 3 even for
// a question with three. That such an index chooses nothing is checked with real keys in the next
// test.
TEST(QuestionCard, LetterKeysPickOnlyOptionsThatExist)
{
    struct Case {
        const char* name;
        QString text;
        std::optional<int> index;
    };
    const Case cases[] = {
        {"lower case", "b", 1},     {"upper case", "C", 2},    {"past the options", "d", 3},
        {"two characters", "ab", {}}, {"a digit", "1", {}},    {"another script", "é", {}},
        {"nothing", "", {}},         {"a control character", "\x02", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OptionList::letterIndex(c.text), c.index);
    }
}

TEST(QuestionCard, KeysLettersChooseAndReturnSubmitsOnceArmed)
{
    // The steps up to waitArmed have to finish within these 300 ms, or the first Return would
    // already submit. Keep that in mind when shortening the delay or adding steps.
    Card shown(ask({question("Which optimiser?", {"Adam", "SGD", "Lion"})}), 300ms);
    shown.show();
    ASSERT_EQ(shown.card->focus(), QuestionCard::Focus::options);
    shown.press(Qt::Key_B, "b");
    EXPECT_EQ(shown.selected(), (std::vector<bool>{false, true, false}));
    shown.press(Qt::Key_D, "d");
    EXPECT_EQ(shown.selected(), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(shown.card->nextButton()->isEnabled());
    // Next is enabled by now, so only the delay can be what stops this Return.
    shown.press(Qt::Key_Return);
    EXPECT_TRUE(shown.answered.empty());
    ASSERT_TRUE(shown.waitArmed());
    shown.press(Qt::Key_Return);
    ASSERT_EQ(shown.answered.size(), 1u);
    EXPECT_EQ(shown.answered.front(), (std::vector<Answer>{{{"SGD"}, std::nullopt}}));

    // In the field letters are words, and choose nothing.
    shown.card->field()->setFocus();
    // The card stays usable after submitting, since the fixture's callback only records. As a
    // choice, "a" and "b" would mark the first two options; as words they replace SGD.
    QTest::keyClicks(shown.card->field(), "ab");
    EXPECT_EQ(shown.card->field()->text(), "ab");
    EXPECT_EQ(shown.card->answers().front(), (Answer{{}, "ab"}));
    EXPECT_EQ(shown.card->focus(), QuestionCard::Focus::field);
}

TEST(QuestionCard, KeysOneReturnAdvancesOneQuestion)
{
    Card shown(ask({question("First?", {}), question("Second?", {}), question("Third?", {})}),
               200ms);
    shown.show();
    ASSERT_EQ(shown.card->focus(), QuestionCard::Focus::field);
    QTest::keyClicks(shown.card->field(), "one");
    ASSERT_TRUE(shown.waitArmed());
    // Both routes to advance meet here: the field's own Return and the card's key.
    shown.press(Qt::Key_Return);
    EXPECT_EQ(shown.card->step(), 1);
    EXPECT_EQ(shown.card->focus(), QuestionCard::Focus::field);
    QTest::keyClicks(shown.card->field(), "two");
    // Before the new question is armed Return does nothing, also in the field.
    shown.press(Qt::Key_Return);
    EXPECT_EQ(shown.card->step(), 1);
    // Waits until armed first, so that the next Return is refused for being a repeat and not for
    // coming too early.
    ASSERT_TRUE(shown.waitArmed());
    // A held key's repeats do not move on further.
    shown.press(Qt::Key_Return, {}, true);
    EXPECT_EQ(shown.card->step(), 1);
    // The keypad's Enter counts the same as Return.
    shown.press(Qt::Key_Enter);
    EXPECT_EQ(shown.card->step(), 2);
    QTest::keyClicks(shown.card->field(), "three");
    ASSERT_TRUE(shown.waitArmed());
    shown.press(Qt::Key_Return);
    ASSERT_EQ(shown.answered.size(), 1u);
    EXPECT_EQ(shown.answered.front(),
              (std::vector<Answer>{{{}, "one"}, {{}, "two"}, {{}, "three"}}));
}

TEST(QuestionCard, KeysEscapeSkipsAtOnceUnlessAnOverlayHasIt)
{
    Card shown(ask({question("Which optimiser?", {"Adam", "SGD"})}));
    shown.show();
    // Escape must not wait for the delay: leaving the questions is possible from the first moment.
    ASSERT_FALSE(shown.card->armed());
    shown.press(Qt::Key_Escape);
    EXPECT_EQ(shown.skipped, 1);
    QTest::mouseClick(shown.card->skipButton(), Qt::LeftButton);
    EXPECT_EQ(shown.skipped, 2);
    // With the focus in the field, Escape still has to reach the card and not end in the text
    // input.
    shown.card->field()->setFocus();
    shown.press(Qt::Key_Escape);
    EXPECT_EQ(shown.skipped, 3);

    // An overlay of the window that owns Escape: the card's keys are off meanwhile.
    shown.card->setShortcutsEnabled(false);
    shown.press(Qt::Key_Escape);
    EXPECT_EQ(shown.skipped, 3);
    shown.card->setShortcutsEnabled(true);

    // A permission sheet over the window takes Escape for itself.
    std::vector<bool> sheetAnswered;
    ToolCallUpdate call;
    call.toolCallId = "t1";
    // The card's keys are on again, so it is the sheet that must keep Escape from the card. The
    // sheet is a local with the window as parent: declared after the fixture, it is destroyed
    // first and leaves the window's children before the window deletes them.
    PermissionSheet sheet(
        "Claude Code",
        RequestPermissionParams{"s", call, {{"no", "Reject", PermissionOptionKind("reject_once")}}},
        [&](PermissionOutcome) { sheetAnswered.push_back(true); }, &shown.window);
    sheet.open();
    test::showActive(sheet);
    test::press(sheet, Qt::Key_Escape);
    EXPECT_EQ(sheetAnswered.size(), 1u);
    EXPECT_EQ(shown.skipped, 3);
}

TEST(QuestionCard, TheSameSetKeepsTheCardAndANewSetStartsAfresh)
{
    // Kept in a variable because the test hands the same set to the card again, later also from
    // inside the answer callback.
    const AgentQuestions first =
        ask({question("Which optimiser?", {"Adam", "SGD"}), question("Epochs?", {})});
    Card shown(first, 200ms);
    shown.show();
    shown.card->choose("Adam");
    shown.card->advance();
    shown.card->setOtherText("40");
    ASSERT_TRUE(shown.waitArmed());

    // The session's poll reads the same set again: nothing changes.
    shown.card->setAsked(first);
    EXPECT_EQ(shown.card->step(), 1);
    EXPECT_TRUE(shown.card->armed());
    EXPECT_EQ(shown.card->answers(), (std::vector<Answer>{{{"Adam"}, std::nullopt}, {{}, "40"}}));

    // The save failed, so the session still shows this set: the card stays as it was, and
    // Submit answers again at once, by pointer or by Return.
    shown.onAnswer = [&] { shown.card->setAsked(first); };
    // The hook calls setAsked while the card is still handing over its answers, so the card must
    // bear being re-entered at that point.
    shown.press(Qt::Key_Return);
    ASSERT_EQ(shown.answered.size(), 1u);
    EXPECT_EQ(shown.card->step(), 1);
    EXPECT_TRUE(shown.card->armed());
    EXPECT_EQ(shown.card->field()->text(), "40");
    EXPECT_TRUE(shown.card->nextButton()->isEnabled());
    shown.press(Qt::Key_Return);
    QTest::mouseClick(shown.card->nextButton(), Qt::LeftButton);
    // Two Returns and one click make three. The second Return needed no new wait because the card
    // stayed armed.
    EXPECT_EQ(shown.answered.size(), 3u);
    EXPECT_EQ(shown.answered.back(), shown.answered.front());

    // Another set: its first question, nothing entered, Return waiting again.
    shown.card->setAsked(ask({question("Seed?", {"0", "1", "2"})}, "ASK-2"));
    EXPECT_EQ(shown.card->step(), 0);
    EXPECT_EQ(shown.card->answers(), std::vector<Answer>{Answer{}});
    // The 200 ms start again with a new set, so a Return meant for the old questions cannot submit
    // the new ones.
    EXPECT_FALSE(shown.card->armed());
    EXPECT_EQ(shown.card->header()->text(), "Claude Code asks");
    EXPECT_EQ(shown.card->field()->text(), "");
    EXPECT_EQ(shown.selected(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(shown.card->focus(), QuestionCard::Focus::options);
}

// The appearance changes while a card is shown (the desktop going dark at sunset): every text
// of the card takes the new colours, not only the ones painted afresh.
TEST(QuestionCard, TextsFollowTheAppearanceWhileShown)
{
    Card card(ask({question("Which dataset?", {"CIFAR", "MNIST"})}));
    card.show();
    // Dark comes back after light, so a label that takes its colours only once fails.
    for (Appearance a : {Appearance::dark, Appearance::light, Appearance::dark}) {
        AppearanceScope scope(a);
        // Lets pending events run, so that the labels have taken the new colours before their
        // palettes are read.
        QApplication::processEvents();
        EXPECT_EQ(card.card->questionLabel()->palette().color(QPalette::WindowText),
                  Palette::ink(a))
            << appearanceName(a);
        EXPECT_EQ(card.card->header()->palette().color(QPalette::WindowText), Palette::muted(a));
    }
}

// A word wider than the card (an identifier or a path the agent quotes) breaks inside itself:
// each text of the question and its options stays within the card with the lines it needs to
// show all of it, and each option keeps its key letter in view.
TEST(QuestionCard, LongWordsWrapWithinTheCard)
{
    // Starts at 27 characters and grows by 26 a round: after five rounds it has 157, still under
    // 160, so a sixth brings it to 183 characters without a space to break at.
    std::string word = "per_device_train_batch_size";
    while (word.size() < 160)
        word += "_and_gradient_accumulation";
    Question asked{"Keep " + word + "?", "It is set in\n" + word, {}, false};
    asked.options = {{"Use " + word, "Read from " + word}, {"No", std::nullopt}};
    Card card(ask({asked}));
    card.show();
    QApplication::processEvents();
    // The window keeps its width: the card asks for no more than it had.
    EXPECT_EQ(card.window.width(), 640);
    const QRect inside = card.card->rect();
    std::vector<QLabel*> labels = {card.card->questionLabel(), card.card->detailLabel()};
    for (OptionCard* option : card.card->optionCards()) {
        // mapTo gives the option's top left corner in the card's coordinates, so the whole option
        // is compared with the card's own rectangle.
        EXPECT_TRUE(inside.contains(QRect(option->mapTo(card.card, QPoint()), option->size())))
            << option->option().label;
        for (QLabel* label : option->findChildren<QLabel*>())
            labels.push_back(label);
    }
    for (QLabel* label : labels) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_TRUE(inside.contains(QRect(label->mapTo(card.card, QPoint()), label->size())));
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        const QFontMetricsF metrics(label->font());
        // The last line has no leading below it, so n lines are n times the line spacing less one
        // leading. With a spacing of 20 and a leading of 2, a label 58 high gives (58 + 2) / 20 =
        // 3 lines. Rounding absorbs whole-pixel heights.
        const long lines =
            std::lround((label->height() + metrics.leading()) / metrics.lineSpacing());
        double widest = 0;
        for (const QString& line : label->text().split('\n'))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // The lines together must be at least as long as the widest unwrapped line: text 1000 wide
        // in a label 200 wide needs five lines or more. This is a lower bound, since wrapping
        // leaves gaps at line ends; it catches text that is cut off.
        EXPECT_GE(double(lines) * label->width(), widest);
    }
}

TEST(QuestionCard, Pictures)
{
    Question optimiser = question("Which optimiser should the next sweep use?",
                                  {"AdamW", "SGD with momentum", "Lion"});
    optimiser.detail = "The last run diverged after 3,000 steps with the current settings.";
    optimiser.options[0].description = "Decoupled weight decay; the baseline so far.";
    optimiser.options[1].description = "Slower to converge, often generalises better on this data.";
    Question metrics = question("Which metrics should it log?", {"Loss", "Accuracy", "F1"}, true);
    Question words = question("Anything else to keep in mind?", {});
    // fill brings a fresh card into the state to be pictured, through the same calls a user's
    // actions would lead to.
    struct Scene {
        const char* name;
        AgentQuestions asked;
        std::function<void(QuestionCard&)> fill;
    };
    const Scene scenes[] = {
        {"question-card", ask({optimiser, metrics}),
         [](QuestionCard& card) { card.choose("SGD with momentum"); }},
        {"question-card-multi", ask({optimiser, metrics, words}),
         [](QuestionCard& card) {
             card.choose("AdamW");
             card.advance();
             card.choose("Loss");
             card.choose("F1");
             card.setOtherText("Perplexity");
         }},
        {"question-card-words", ask({words}), [](QuestionCard&) {}},
        {"question-card-long-words",
         ask({question("Keep per_device_train_batch_size_and_gradient_accumulation_steps_at_"
                       "eight_for_every_run_of_the_sweep?",
                       {"checkpoints/vision_transformer_base_patch16_224_in21k_finetuned_on_"
                        "cifar100_seed0/step_30000.safetensors",
                        "No"})}),
         [](QuestionCard& card) { card.choose("No"); }},
        {"question-card-right-to-left",
         ask({question("באיזה אופטימייזר להשתמש?", {"AdamW", "אחר"})}), [](QuestionCard&) {}},
    };
    for (const Scene& scene : scenes) {
        // Each call builds its own card on the sheet it is given, so nothing entered for one
        // picture carries over to the next.
        grabInBothAppearances(scene.name, [&](QWidget& sheet, Appearance) {
            sheet.resize(640, 10);
            auto* column = new QVBoxLayout(&sheet);
            column->setContentsMargins(16, 16, 16, 16);
            // The callbacks are left empty, as no scene submits: question-card-multi advances
            // once, from the first of three questions to the second.
            auto* card = new QuestionCard("Claude Code", scene.asked, {}, {}, &sheet);
            column->addWidget(card);
            scene.fill(*card);
            // Runs after fill, because the height depends on the question then showing and on how
            // its text wraps at 640. heightForWidth gives -1 when the layout's height does not
            // depend on its width, and then the size hint is used.
            sheet.resize(640, sheet.heightForWidth(640) > 0 ? sheet.heightForWidth(640)
                                                            : sheet.sizeHint().height());
        });
    }
}

} // namespace
} // namespace tollin
