/*
 * Saves, reads and removes secrets through Keychain on a real keyring, and uses keyringItems to
 * see the stored label and secret pairs without relying on Keychain::read. An item belongs to a
 * service and an account together, so the tests vary one while holding the other. Absence is an
 * ordinary result (nullopt from read, false from remove), while failures arrive as a thrown
 * Keychain::Failure. The last test needs no keyring: it checks which characters count as control
 * characters.
 */
#include "Keychain.h"

#include "KeyringItems.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <string>
#include <utility>
#include <vector>

// Runs under with-keyring: a private bus with a keyring of its own for each test case.

namespace tollin {
namespace {

using test::keyringItems;
using test::restartKeyring;
using test::storeForeignItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const std::string kService(Keychain::service);
const std::string kAccount(Keychain::huggingFaceAccount);

TEST(Keychain, ReadsNothingForAnAccountNeverSaved)
{
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), std::nullopt);
    EXPECT_EQ(Keychain::read(Keychain::openAlexAccount()), std::nullopt);
}

TEST(Keychain, SavesAndReadsBackAnyText)
{
    // Each round overwrites the value of the one before. The values cover plain ASCII, characters
    // of two to four UTF-8 bytes, and outer spaces that must not be trimmed.
    for (const std::string value : {"hf_abc123", "clé-日本語-🔑", " spaced out "}) {
        Keychain::save(value, Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
        EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), value);
    }
    // The other account must stay empty, or the lookup would be matching on the service alone.
    EXPECT_EQ(Keychain::read(Keychain::openAlexAccount()), std::nullopt);
}

// The second save replaces the one item in place: one item, with the second value and label.
TEST(Keychain, SavingAgainReplacesTheItem)
{
    Keychain::save("first", Keychain::huggingFaceAccount, "first label");
    Keychain::save("second", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    // ElementsAre with a single Pair also fails if the first item is still there beside the
    // second.
    EXPECT_THAT(keyringItems(kService, kAccount),
                ElementsAre(Pair(std::string(Keychain::huggingFaceLabel), "second")));
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), "second");
}

TEST(Keychain, AnotherServicesItemIsNeitherReadNorReplaced)
{
    // The account name is the same as ours, so only the service can keep the two items apart.
    storeForeignItem("org.example.other", kAccount, "theirs");
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), std::nullopt);

    Keychain::save("ours", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    // Removing our item right after saving it shows that neither call reaches the other service's
    // item.
    Keychain::remove(Keychain::huggingFaceAccount);
    // The label "someone else's" is the one storeForeignItem gives its items.
    EXPECT_THAT(keyringItems("org.example.other", kAccount),
                ElementsAre(Pair("someone else's", "theirs")));
}

// "No such item" is the one outcome of a removal that is neither a removal nor a failure.
TEST(Keychain, RemoveLeavesNothingAndTellsAMissingItem)
{
    // Two accounts are filled, so that removing one can be seen to leave the other.
    Keychain::save("key", Keychain::openAlexAccount(), Keychain::openAlexLabel);
    Keychain::save("token", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    EXPECT_TRUE(Keychain::remove(Keychain::openAlexAccount()));
    EXPECT_EQ(Keychain::read(Keychain::openAlexAccount()), std::nullopt);
    EXPECT_THAT(keyringItems(kService, std::string(Keychain::openAlexAccount())), IsEmpty());
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), "token");
    EXPECT_FALSE(Keychain::remove(Keychain::openAlexAccount()));
}

TEST(Keychain, ACancelledCallFailsWithoutTouchingTheItem)
{
    Keychain::save("kept", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    // Cancelled before the first call and never reset, so one object serves all three calls.
    GCancellable* cancelled = g_cancellable_new();
    g_cancellable_cancel(cancelled);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        try {
            if (call == 0)
                Keychain::read(Keychain::huggingFaceAccount, cancelled);
            else if (call == 1)
                Keychain::save("new", Keychain::huggingFaceAccount, "label", cancelled);
            else
                Keychain::remove(Keychain::huggingFaceAccount, cancelled);
            // Reached only when the call returned without throwing. ADD_FAILURE does not leave the
            // test, so the remaining calls and the unref still run.
            ADD_FAILURE() << "no failure";
        } catch (const Keychain::Failure& failure) {
            EXPECT_EQ(failure.kind(), Keychain::Failure::Kind::cancelled);
        }
    }
    g_object_unref(cancelled);
    // Secret and label are both as first saved: the save did not write "new" and the removal did
    // not remove.
    EXPECT_THAT(keyringItems(kService, kAccount),
                ElementsAre(Pair(std::string(Keychain::huggingFaceLabel), "kept")));
}

// The daemon crashed and the session started another: the items are still there, and so must be
// every call after it.
TEST(Keychain, GoesOnWithAKeyringStartedAgain)
{
    Keychain::save("before", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    // This read makes sure the process has already talked to the first daemon; otherwise the calls
    // after the restart could pass merely by connecting for the first time.
    ASSERT_EQ(Keychain::read(Keychain::huggingFaceAccount), "before");
    restartKeyring();

    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), "before");
    Keychain::save("after", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), "after");
    EXPECT_TRUE(Keychain::remove(Keychain::huggingFaceAccount));
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), std::nullopt);
}

TEST(Keychain, TellsControlCharacters)
{
    // Controls are those below U+0020, DEL, and U+0080 to U+009F. U+00A0 lies just past that
    // range, and U+2028 separates lines but is no control. The text must be judged by character,
    // not by byte: 日 is E6 97 A5 in UTF-8, and its 97 would pass for a control if taken alone.
    const std::pair<std::string, bool> cases[] = {
        {"hf_abc 123", false},       {"clé-日本語-🔑", false},        {"", false},
        {"a\tb", true},              {"a\nb", true},                 {"a\rb", true},
        {std::string("a\0b", 3), true}, {"a\x1b[0m", true},          {"a\x7f", true},
        {"a\u0085b", true},          {"a\u009fb", true},             {"a\u00a0b", false},
        {"a\u2028b", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(holdsControlCharacter(text), expected) << text;
}

} // namespace
} // namespace tollin
