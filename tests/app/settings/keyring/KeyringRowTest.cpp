/*
 * Drives the token and key rows against a real keyring and a loopback server, and compares what a
 * row shows with what the keyring and the preferences then hold. A row is built through make(),
 * which returns once the first reading of the keyring is over, so the checks start from a settled
 * row. A token save then passes through two states that the tests wait out by running the event
 * loop: isChecking() while the server is asked, isBusy() while the keyring works. Keyring and
 * preferences outlive a single row, so the loops that save a token set both to a known state
 * before each case.
 */
#include "KeyringRow.h"

#include "Fixture.h"
#include "HuggingFaceToken.h"
#include "KeyringItems.h"
#include "KeyringWorker.h"
#include "LoopbackHTTPServer.h"
#include "OpenedAddresses.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// GIO names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// Runs under with-keyring (a private bus with an unlocked keyring of its own for each case); the
// Hugging Face site is a loopback server.

namespace tollin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using test::keyringItems;
using test::LoopbackHTTPServer;
using test::ScopedEnvironment;
using Kind = Setting::Control::Kind;

const std::string kService(Keychain::service);
const std::string kToken(Keychain::huggingFaceAccount);
const std::string kKey(Keychain::openAlexAccount());
const std::string kWhoami = "/api/whoami-v2";

// Processes events in turns of up to 10 ms until done() holds or the limit has passed. Blocking
// instead would keep this thread's events, and with them the row's progress, from being delivered.
// A timeout is just a false result; the caller turns it into a failure.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 8000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more, so a condition met by the last turn of events counts even when the clock has
    // run out.
    return done();
}

// The secret in the keyring, past the rows.
std::optional<std::string> stored(const std::string& account)
{
    auto items = keyringItems(kService, account);
    if (items.empty())
        return std::nullopt;
    // A second save must replace the item, so each lookup that finds a secret also checks that it
    // has no duplicate.
    EXPECT_EQ(items.size(), 1u);
    // The pair is label and secret, in that order.
    return items.front().second;
}

class KeyringRowTest : public ::testing::Test {
protected:
    test::SettingsFixture fixture;
    LoopbackHTTPServer server;
    // Declared after the server because its initializer needs the URL. Destruction runs the other
    // way, so the variable's scope ends while the server still exists.
    ScopedEnvironment address{"TOLLIN_HUGGINGFACE_URL", server.url().c_str()};

    // Builds either row from its type alone: id, title and control kind follow from Row. Limits in
    // the hooks have to be set before the call, since the row receives them in its constructor.
    template <typename Row>
    std::unique_ptr<Row> make(SettingControlHooks hooks)
    {
        const bool token = std::is_same_v<Row, HuggingFaceTokenRow>;
        const Setting setting{token ? "hf-token" : "openalex-key",
                              token ? "Hugging Face token" : "OpenAlex key",
                              "Kept in your keyring.",
                              std::nullopt,
                              Setting::Control::ofKind(token ? Kind::huggingFace : Kind::openAlex)};
        auto row = std::make_unique<Row>(setting, hooks);
        row->resize(760, 120);
        row->show();
        // The row starts out busy with reading the keyring, and a test that looked at saved()
        // sooner would race with that. This is EXPECT because ASSERT macros need a function that
        // returns void.
        EXPECT_TRUE(waitUntil([&] { return !row->isBusy(); })) << "the first reading";
        return row;
    }
    // The limit decides how a stalled answer ends. With 1 s the stalled case of
    // SortsTheCheckOutcomes is over well inside waitUntil's 8 s. The default of 10 s outlasts that
    // wait, so in the cancel test it is releaseStalled() that ends the check and not the limit.
    std::unique_ptr<HuggingFaceTokenRow> tokenRow(std::chrono::seconds checkLimit = 10s)
    {
        SettingControlHooks hooks = fixture.hooks();
        hooks.tokenCheckLimit = checkLimit;
        return make<HuggingFaceTokenRow>(hooks);
    }
    std::unique_ptr<OpenAlexKeyRow> keyRow() { return make<OpenAlexKeyRow>(fixture.hooks()); }

    // Types the draft and presses Save, then waits until the row has done with it.
    static void saveTyped(KeyringRow& row, const QString& draft)
    {
        row.field()->setText(draft);
        row.save();
        // A token is checked and then stored, a key goes straight to the keyring, so both states
        // have to be over.
        EXPECT_TRUE(waitUntil([&] { return !row.isChecking() && !row.isBusy(); }));
    }
};

// A 200 with a name keeps the token and records the name. A 401 or 403 refuses it: nothing is
// stored and the account stays as it was. A 500 or a stalled answer says nothing about the token,
// so it is kept with the account emptied; the 500 carries a name to show that the body of a failed
// answer is not used.
TEST_F(KeyringRowTest, SortsTheCheckOutcomes)
{
    struct Case {
        const char* name;
        LoopbackHTTPServer::Response response;
        bool kept;
        QString message;
        QString account;
    };
    const QString unchecked = "Saved without checking: Hugging Face could not be reached.";
    const QString refused = "Hugging Face did not accept this token. Copy it again from 127.0.0.1.";
    const std::vector<Case> cases = {
        {"accepted", {200, R"({"name":"ada"})"}, true,
         "Saved. Signed in as ada. Agents started from now on get it.", "ada"},
        {"refused", {401, "{}"}, false, refused, "before"},
        {"forbidden", {403, ""}, false, refused, "before"},
        {"server error", {500, R"({"name":"ada"})"}, true, unchecked, ""},
        {"stalled", {200, R"({"name":"ada"})", {}, 0}, true, unchecked, ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Without this, the token kept by the "accepted" case would be read by the next row and
        // break the check that nothing is saved yet.
        Keychain::remove(kToken);
        // A known earlier account tells the three results apart: left alone is "before", replaced
        // is "ada", cleared is empty.
        fixture.preferences.setHuggingFaceAccount("before");
        server.reset();
        server.serve(kWhoami, each.response);
        auto row = tokenRow(1s);
        ASSERT_FALSE(row->saved());

        // Spaces and a pasted line break at the ends are no part of the token.
        row->field()->setText(" hf_token\n");
        row->save();
        // save() enters the checking state before it returns, so these hold without running the
        // event loop. The disabled button keeps a second press from starting another check.
        EXPECT_TRUE(row->isChecking());
        EXPECT_EQ(row->saveButton()->text(), "Checking\u2026");
        EXPECT_FALSE(row->saveButton()->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return !row->isChecking() && !row->isBusy(); }));

        ASSERT_EQ(server.requests().size(), 1u);
        // The draft was " hf_token\n"; the header must carry the trimmed text, as a line break has
        // no place in a header value.
        EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer hf_token");
        EXPECT_EQ(row->message(), each.message);
        EXPECT_EQ(row->statusLine(), each.message);
        EXPECT_EQ(fixture.preferences.huggingFaceAccount(), each.account);
        EXPECT_EQ(stored(kToken), each.kept ? std::optional<std::string>("hf_token")
                                            : std::nullopt);
        if (each.kept) {
            EXPECT_EQ(row->saved(), "hf_token");
            EXPECT_TRUE(row->field()->text().isEmpty());
            EXPECT_TRUE(row->maskedLabel()->isVisible());
            // The mask is the prefix hf_, four dots and the last four characters, "oken" for
            // hf_token.
            EXPECT_EQ(row->maskedLabel()->text(), "hf_\u2022\u2022\u2022\u2022oken");
        } else {
            // Nothing stored; the draft stays for another try.
            EXPECT_FALSE(row->saved());
            EXPECT_EQ(row->field()->text(), " hf_token\n");
            EXPECT_TRUE(row->saveButton()->isEnabled());
            EXPECT_EQ(row->saveButton()->text(), "Save");
        }
    }
}

// Texts that never reach Hugging Face or the keyring.
TEST_F(KeyringRowTest, RefusesBeforeSendingOrStoring)
{
    server.serve(kWhoami, {200, R"({"name":"ada"})"});
    const QString wrongForm = "A Hugging Face token starts with hf_. Copy it again from 127.0.0.1.";
    const QString control =
        "A Hugging Face token holds no control characters. Copy it again from 127.0.0.1.";
    struct Case {
        QString draft;
        bool saveEnabled;
        std::optional<QString> message;
    };
    // HF_token shows that the prefix is matched by case. The last three have the right prefix, so
    // they get past that check and fail on the character inside. U+0085 lies above ASCII, so a
    // test for codes below 32 would miss it.
    const std::vector<Case> cases = {
        {" \t ", false, std::nullopt},
        {"\n", true, std::nullopt}, // enabled, and does nothing
        {"HF_token", true, wrongForm},
        {"hf_to\tken", true, control},
        {"hf_to\u0007ken", true, control},
        {"hf_to\u0085ken", true, control},
    };
    auto row = tokenRow();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.draft.toStdString());
        row->cancel(); // clears the message
        row->field()->setText(each.draft);
        EXPECT_EQ(row->saveButton()->isEnabled(), each.saveEnabled);
        // Called directly rather than through the button, so save() itself has to refuse, even for
        // the draft that leaves the button disabled.
        row->save();
        EXPECT_FALSE(row->isChecking());
        EXPECT_EQ(row->message(), each.message);
    }
    // There is no event to wait for when nothing should happen, so a stray request gets 100 ms to
    // arrive before the server is asked.
    QTest::qWait(100);
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_EQ(stored(kToken), std::nullopt);

    auto key = keyRow();
    key->field()->setText("key\u0001");
    key->save();
    EXPECT_EQ(key->message(),
              "An OpenAlex key holds no control characters. Copy it again from openalex.org.");
    // Not busy right after save() means that no write was handed to the keyring.
    EXPECT_FALSE(key->isBusy());
    EXPECT_EQ(stored(kKey), std::nullopt);
}

// An answer that comes after Cancel or Remove only ends the checking: the token the person gave
// up on never comes back.
TEST_F(KeyringRowTest, AnAnswerAfterCancelOrRemoveLeavesTheKeyringAlone)
{
    for (const bool removeToo : {false, true}) {
        SCOPED_TRACE(removeToo ? "cancel, then remove" : "cancel");
        Keychain::save("hf_old1", kToken, Keychain::huggingFaceLabel);
        fixture.preferences.setHuggingFaceAccount("ada");
        server.reset();
        // The server holds this answer until releaseStalled(), which places the cancel and the
        // removal between request and answer on every run.
        server.serve(kWhoami, {200, R"({"name":"eve"})", {}, 0});
        auto row = tokenRow();
        ASSERT_EQ(row->saved(), "hf_old1");
        EXPECT_EQ(row->statusLine(), "Signed in as ada.");

        row->replace();
        EXPECT_TRUE(row->cancelButton()->isVisible());
        EXPECT_TRUE(row->link()->isVisible());
        row->field()->setText("hf_new22");
        row->save();
        // The request has to be out before cancel(); otherwise the test would not cover an answer
        // that comes late.
        ASSERT_TRUE(server.waitForRequests(1));
        row->cancel();
        EXPECT_TRUE(row->maskedLabel()->isVisible()) << "back to the saved token at once";
        EXPECT_EQ(row->maskedLabel()->text(), "hf_\u2022\u2022\u2022\u2022old1");
        if (removeToo) {
            row->remove();
            ASSERT_TRUE(waitUntil([&] { return !row->isBusy(); }));
        }
        server.releaseStalled();
        ASSERT_TRUE(waitUntil([&] { return !row->isChecking(); }));
        // A save wrongly started by the late answer would run after the checking has ended. The
        // extra 50 ms let it land, so that hf_new22 or "eve" would show up below.
        QTest::qWait(50);

        EXPECT_EQ(stored(kToken),
                  removeToo ? std::nullopt : std::optional<std::string>("hf_old1"));
        EXPECT_EQ(row->saved(), removeToo ? std::nullopt : std::optional<QString>("hf_old1"));
        EXPECT_EQ(fixture.preferences.huggingFaceAccount(), removeToo ? "" : "ada");
        EXPECT_EQ(row->message(),
                  removeToo ? std::optional<QString>(
                                  "Removed. Agents started from now on get no HF_TOKEN from Tollin.")
                            : std::nullopt);
    }
}

// A Cancel that comes while the keyring is taking a checked token cannot take it back: the token
// is kept, and the account shown beside it must be the one that token signed in as, never the
// account of the token it replaced.
TEST_F(KeyringRowTest, ATokenKeptAfterCancelShowsItsOwnAccount)
{
    struct Case {
        const char* name;
        LoopbackHTTPServer::Response response;
        QString account;
    };
    // The 500 keeps the new token unchecked, so its account is unknown and must become empty
    // instead of staying "ada".
    const std::vector<Case> cases = {
        {"signed in", {200, R"({"name":"eve"})"}, "eve"},
        {"no answer", {500, ""}, ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Keychain::save("hf_old1", kToken, Keychain::huggingFaceLabel);
        fixture.preferences.setHuggingFaceAccount("ada");
        server.reset();
        server.serve(kWhoami, each.response);
        auto row = tokenRow();
        ASSERT_EQ(row->statusLine(), "Signed in as ada.");
        row->replace();
        row->field()->setText("hf_new22");

        // The keyring's one thread is held, so the save waits in its queue.
        QSemaphore started, hold;
        // "started" proves that this task occupies the thread and is not itself waiting in the
        // queue; "hold" keeps it there until the test lets go.
        KeyringWorker::pool().start([&] {
            started.release();
            hold.acquire();
        });
        started.acquire();
        row->save();
        // Busy means the answer is in and the write is queued behind the held task. A cancel
        // before this point would drop the token, as in the test above.
        ASSERT_TRUE(waitUntil([&] { return row->isBusy(); })) << "the check answered";
        row->cancel();
        // Released after cancel(), so the write is sure to run once the cancel has been handled.
        hold.release();
        ASSERT_TRUE(waitUntil([&] { return !row->isBusy() && !row->isChecking(); }));

        EXPECT_EQ(stored(kToken), "hf_new22");
        EXPECT_EQ(row->saved(), "hf_new22");
        EXPECT_EQ(row->maskedLabel()->text(), "hf_\u2022\u2022\u2022\u2022ew22");
        EXPECT_EQ(fixture.preferences.huggingFaceAccount(), each.account);
        // An unknown account leaves the line blank; the sentence is not shown with an empty name.
        EXPECT_EQ(row->statusLine(),
                  each.account.isEmpty() ? QString() : "Signed in as " + each.account + ".");
    }
}

TEST_F(KeyringRowTest, TwoSavesLeaveOneItem)
{
    auto row = keyRow();
    EXPECT_EQ(row->field()->placeholderText(), "Key");
    EXPECT_TRUE(row->link()->isVisible());
    EXPECT_EQ(row->link()->text(), "Get a free key at openalex.org");
    saveTyped(*row, "  first-key ");
    EXPECT_EQ(row->message(), "Saved. Searches from now on use it.");
    row->replace();
    saveTyped(*row, "k2");
    // Exactly one item may be listed: a save that added instead of replacing would leave first-key
    // beside k2.
    EXPECT_THAT(keyringItems(kService, kKey),
                ElementsAre(Pair(std::string(Keychain::openAlexLabel), "k2")));
    // A key has no fixed prefix, so the mask starts with the dots. With two characters, k2 is
    // shorter than the four-character tail and appears whole.
    EXPECT_EQ(row->maskedLabel()->text(), "\u2022\u2022\u2022\u2022k2");
    EXPECT_FALSE(row->link()->isVisible());
    EXPECT_THAT(server.requests(), IsEmpty()) << "a key is never checked";

    row->remove();
    ASSERT_TRUE(waitUntil([&] { return !row->isBusy(); }));
    EXPECT_EQ(row->message(), "Removed. Searches share your network's free budget again.");
    EXPECT_EQ(stored(kKey), std::nullopt);
    EXPECT_TRUE(row->field()->isVisible());
}

TEST_F(KeyringRowTest, TheLinkOpensTheTokenPage)
{
    // Collects the address the click opens, so the test can compare it. The link's text names just
    // the host, while the opened address is the server's full URL with its path.
    test::OpenedAddresses opened;
    auto row = tokenRow();
    EXPECT_EQ(row->link()->text(), "Make a token at 127.0.0.1");
    EXPECT_EQ(row->field()->placeholderText(), "hf_\u2026");
    QTest::mouseClick(row->link(), Qt::LeftButton);
    ASSERT_EQ(opened.urls().size(), 1u);
    EXPECT_EQ(opened.urls()[0].toString().toStdString(), server.url("/settings/tokens"));
}

// A removal the keyring did not carry out is no removal: the row keeps the token and says why.
TEST_F(KeyringRowTest, AFailedRemovalKeepsTheToken)
{
    Keychain::save("hf_kept", kToken, Keychain::huggingFaceLabel);
    SettingControlHooks hooks = fixture.hooks();
    // No one answers the prompt of the locked keyring, so this limit is what ends the removal. It
    // has to stay well below waitUntil's 8 s.
    hooks.keyringLimit = 1s;
    auto row = make<HuggingFaceTokenRow>(hooks);
    ASSERT_EQ(row->saved(), "hf_kept");

    // A locked keyring asks for its password, and no one answers.
    GError* error = nullptr;
    // The flag loads the collections along with the service; without it
    // secret_service_get_collections() would return no list to lock.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr,
                                                     &error);
    ASSERT_TRUE(service) << error->message;
    GList* collections = secret_service_get_collections(service);
    GList* locked = nullptr;
    // Returns how many objects were locked; fewer than one would leave the keyring open and the
    // removal below would succeed.
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, &locked, &error), 1)
        << (error ? error->message : "");
    // Both lists and the objects in them belong to the caller, so the elements are unreferenced
    // along with the lists.
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    row->remove();
    ASSERT_TRUE(waitUntil([&] { return !row->isBusy(); }));
    ASSERT_TRUE(row->message());
    EXPECT_TRUE(row->message()->startsWith("The keyring did not remove the token: "))
        << row->message()->toStdString();
    EXPECT_EQ(row->saved(), "hf_kept");
    EXPECT_TRUE(row->maskedLabel()->isVisible());

    // Nor is a locked item "no token": the row opened now says it could not read the keyring.
    auto again = make<HuggingFaceTokenRow>(hooks);
    EXPECT_FALSE(again->saved());
    ASSERT_TRUE(again->message());
    EXPECT_TRUE(again->message()->startsWith("Tollin could not read the keyring: "))
        << again->message()->toStdString();
}

} // namespace
} // namespace tollin
