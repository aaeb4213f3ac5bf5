#include "SignInCard.h"

#include "ActiveWindow.h"
#include "AgentFailure.h"
#include "CardSurface.h"
#include "Grabs.h"
#include "TintedLabel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(SignInCard, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance([] {
        auto sheet = std::make_unique<QWidget>();
        auto* stack = new QVBoxLayout(sheet.get());
        stack->addWidget(new SignInCard("Codex",
                                        {{"chatgpt", "Sign in with ChatGPT", "Opens a browser"}},
                                        std::string("Invalid token")));
        sheet->resize(700, sheet->sizeHint().height());
        return sheet;
    });
}

TEST(SignInCard, OffersOneButtonPerMethodInOrderWithItsHelp)
{
    SignInCard card("Claude Code",
                    {{"oauth", "Sign in with the browser", "Opens a browser window"},
                     {"key", "Use an API key", std::nullopt}},
                    std::nullopt);
    EXPECT_EQ(card.title()->text(), "Claude Code needs you signed in.");
    EXPECT_EQ(card.failureLine(), nullptr);
    EXPECT_EQ(card.terminalHint(), nullptr);
    ASSERT_EQ(card.buttons().size(), 2u);
    EXPECT_EQ(card.buttons()[0]->text(), "Sign in with the browser");
    EXPECT_EQ(card.buttons()[0]->toolTip(), "Opens a browser window");
    EXPECT_EQ(card.buttons()[1]->toolTip(), "Use an API key");

    QSignalSpy signIn(&card, &SignInCard::signIn);
    card.buttons()[1]->click();
    ASSERT_EQ(signIn.size(), 1);
    EXPECT_EQ(signIn[0][0].toString(), "key");
}

// The agent names its methods: an "&" in a name is shown as it is, and makes no key that would
// start a sign-in.
TEST(SignInCard, KeysAnAmpersandInAMethodsNameIsText)
{
    QWidget window;
    auto* card = new SignInCard("Codex", {{"chatgpt", "&Sign in with ChatGPT", std::nullopt}},
                                std::nullopt, &window);
    QSignalSpy signIn(card, &SignInCard::signIn);
    test::showActive(window);
    ASSERT_EQ(card->buttons().size(), 1u);
    EXPECT_TRUE(QKeySequence::mnemonic(card->buttons()[0]->text()).isEmpty());
    QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::AltModifier);
    // A button's shortcut clicks it a moment later.
    QTest::qWait(300);
    EXPECT_EQ(signIn.size(), 0);
}

TEST(SignInCard, WithoutMethodsTellsToSignInFromTerminalUnderTheFailure)
{
    SignInCard card("Codex", {}, std::string("Invalid token"));
    ASSERT_NE(card.failureLine(), nullptr);
    EXPECT_EQ(card.failureLine()->text(), "Invalid token");
    EXPECT_EQ(card.failureLine()->tint(), Tint::failed);
    ASSERT_NE(card.terminalHint(), nullptr);
    EXPECT_EQ(card.terminalHint()->text(),
              "Sign in from Terminal, then open the conversation again.");
    EXPECT_TRUE(card.buttons().empty());

    // In order: title, failure, hint.
    auto* stack = card.surface()->layout();
    EXPECT_EQ(stack->indexOf(card.title()), 0);
    EXPECT_EQ(stack->indexOf(card.failureLine()), 1);
    EXPECT_EQ(stack->indexOf(card.terminalHint()), 2);
}

TEST(SignInCard, StaysAtMostItsWidthAtTheLeadingEdgeOfAWideSpace)
{
    SignInCard card("Codex", {{"key", "Use an API key", std::nullopt}}, std::nullopt);
    card.resize(1400, 200);
    card.show();
    card.layout()->activate();
    EXPECT_EQ(card.surface()->width(), SignInCard::maximumWidth);
    EXPECT_EQ(card.surface()->x(), 24);
}

// A failure's text may hold a word wider than the conversation's pane: a sign-in URL with its
// query, an identifier from the agent's error. The card must stay within the pane it is given,
// the text wrapping inside it, rather than be laid out past the pane's edge with the end of every
// line out of sight; the text is kept whole.
TEST(SignInCard, AFailureWithALongWordStaysWithinTheWidthGiven)
{
    const std::string failure =
        "Sign-in failed: open https://example.org/oauth/authorize?state=" + std::string(300, 'a') +
        " in a browser, then try again.";
    SignInCard signIn("Claude Code", {{"oauth", "Sign in with the browser", std::nullopt}},
                      failure);
    AgentFailure stopped(failure, "");
    struct Case {
        const char* name;
        QWidget* card;
        CardSurface* surface;
        QLabel* text;
    };
    const Case cases[] = {
        {"sign-in card", &signIn, signIn.surface(), signIn.failureLine()},
        {"failure card", &stopped, stopped.surface(), stopped.message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.text);
        EXPECT_LE(c.card->minimumSizeHint().width(), 480);
        c.card->resize(480, 300);
        c.card->show();
        c.card->layout()->activate();
        EXPECT_LE(c.surface->geometry().right() + 1, 480 - 24);
        const QRect inside =
            c.surface->contentsRect().marginsRemoved(c.surface->layout()->contentsMargins());
        EXPECT_LE(c.text->geometry().right(), inside.right());
        EXPECT_EQ(c.text->text().toStdString(), failure);
        EXPECT_TRUE(saveGrab(*c.card, QString("long-word-%1").arg(c.name).replace(' ', '-')));
    }
}

// An agent may offer more methods, or longer names, than a narrow pane has room for side by side.
// Every button must stay within the card, where it can be seen and pressed, its title cut short
// at its end where needed, rather than the row running past the pane's edge with the last methods
// out of reach; the title the button holds, and its help, stay whole.
TEST(SignInCard, ManyOrLongMethodsStayWithinTheWidthGiven)
{
    const std::string longName =
        "Sign in with the organisation's single sign-on through the browser " +
        std::string(60, 'x');
    struct Case {
        const char* name;
        std::vector<AuthMethod> methods;
    };
    const Case cases[] = {
        {"four methods",
         {{"google", "Log in with Google", std::string("Opens a browser")},
          {"gemini-key", "Use Gemini API key", std::nullopt},
          {"vertex", "Vertex AI", std::nullopt},
          {"cloud-shell", "Use Cloud Shell credentials", std::nullopt}}},
        {"a long name", {{"sso", longName, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* card = new SignInCard("Gemini", c.methods, std::nullopt, &window);
        EXPECT_LE(card->minimumSizeHint().width(), 480);
        window.resize(480, 200);
        card->resize(480, 200);
        test::showActive(window);
        card->layout()->activate();
        EXPECT_EQ(card->width(), 480);
        // Inside the outline and its padding: 24 pt outside, 14 pt inside.
        const int end = 480 - 24 - 14;
        ASSERT_EQ(card->buttons().size(), c.methods.size());
        QSignalSpy signIn(card, &SignInCard::signIn);
        for (std::size_t i = 0; i < c.methods.size(); ++i) {
            MethodButton* button = card->buttons()[i];
            EXPECT_LE(button->mapTo(&window, QPoint(button->width(), 0)).x(), end) << i;
            EXPECT_GT(button->width(), 0) << i;
            EXPECT_EQ(button->text().toStdString(), c.methods[i].name);
            // What it shows is the name, or the name's beginning and an ellipsis.
            const QString shown = button->shownText();
            const QString name = QString::fromStdString(c.methods[i].name);
            if (shown != name) {
                ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
            }
            EXPECT_LE(button->fontMetrics().horizontalAdvance(shown) + button->sizeHint().width() -
                          button->fontMetrics().horizontalAdvance(name),
                      button->width())
                << i;
            EXPECT_EQ(button->toolTip().toStdString(),
                      c.methods[i].description.value_or(c.methods[i].name));
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_EQ(signIn.size(), int(c.methods.size()));
        // The narrowest keep their names whole.
        if (c.methods.size() == 4)
            EXPECT_EQ(card->buttons()[2]->shownText(), "Vertex AI");
        EXPECT_EQ(signIn.back()[0].toString().toStdString(), c.methods.back().id);
        EXPECT_TRUE(saveGrab(*card, QString("narrow-%1").arg(c.name).replace(' ', '-')));
    }
}

TEST(SignInCard, Pictures)
{
    grabInBothAppearances("sign-in-card", [](QWidget& sheet, Appearance) {
        auto* stack = new QVBoxLayout(&sheet);
        stack->setContentsMargins(0, 16, 0, 16);
        stack->setSpacing(12);
        stack->addWidget(new SignInCard("Claude Code",
                                        {{"oauth", "Sign in with the browser", std::nullopt},
                                         {"key", "Use an API key", std::nullopt}},
                                        std::nullopt));
        stack->addWidget(new SignInCard("Codex", {}, std::string("Invalid API key provided")));
        sheet.resize(700, sheet.sizeHint().height());
    });
}

} // namespace
} // namespace tollin
