#include "Keychain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <string>
#include <utility>
#include <vector>

// Runs under with-keyring: a private bus with a keyring of its own for each test case.

namespace tollin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const SecretSchema* anySchema()
{
    static const SecretSchema schema = {"org.example.Other",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Every item of the keyring under the service and account, as (label, secret), seen past our code.
std::vector<std::pair<std::string, std::string>> itemsOf(const std::string& service,
                                                         const std::string& account)
{
    std::vector<std::pair<std::string, std::string>> found;
    GError* error = nullptr;
    GList* items = secret_password_search_sync(
        anySchema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    for (GList* each = items; each; each = each->next) {
        auto* item = SECRET_RETRIEVABLE(each->data);
        gchar* label = secret_retrievable_get_label(item);
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
        found.emplace_back(label ? label : "", value ? secret_value_get_text(value) : "");
        g_free(label);
        if (value)
            secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

void storeForeign(const std::string& service, const std::string& account, const char* secret)
{
    GError* error = nullptr;
    secret_password_store_sync(anySchema(), SECRET_COLLECTION_DEFAULT, "someone else's", secret,
                               nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

const std::string kService(Keychain::service);
const std::string kAccount(Keychain::huggingFaceAccount);

TEST(Keychain, ReadsNothingForAnAccountNeverSaved)
{
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), std::nullopt);
    EXPECT_EQ(Keychain::read(Keychain::openAlexAccount()), std::nullopt);
}

TEST(Keychain, SavesAndReadsBackAnyText)
{
    for (const std::string value : {"hf_abc123", "clé-日本語-🔑", " spaced out "}) {
        Keychain::save(value, Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
        EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), value);
    }
    EXPECT_EQ(Keychain::read(Keychain::openAlexAccount()), std::nullopt);
}

// The second save replaces the one item in place: one item, with the second value and label.
TEST(Keychain, SavingAgainReplacesTheItem)
{
    Keychain::save("first", Keychain::huggingFaceAccount, "first label");
    Keychain::save("second", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    EXPECT_THAT(itemsOf(kService, kAccount),
                ElementsAre(Pair(std::string(Keychain::huggingFaceLabel), "second")));
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), "second");
}

TEST(Keychain, AnotherServicesItemIsNeitherReadNorReplaced)
{
    storeForeign("org.example.other", kAccount, "theirs");
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), std::nullopt);

    Keychain::save("ours", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    Keychain::remove(Keychain::huggingFaceAccount);
    EXPECT_THAT(itemsOf("org.example.other", kAccount),
                ElementsAre(Pair("someone else's", "theirs")));
}

TEST(Keychain, RemoveLeavesNothingAndIgnoresAMissingItem)
{
    Keychain::save("key", Keychain::openAlexAccount(), Keychain::openAlexLabel);
    Keychain::save("token", Keychain::huggingFaceAccount, Keychain::huggingFaceLabel);
    Keychain::remove(Keychain::openAlexAccount());
    EXPECT_EQ(Keychain::read(Keychain::openAlexAccount()), std::nullopt);
    EXPECT_THAT(itemsOf(kService, std::string(Keychain::openAlexAccount())), IsEmpty());
    EXPECT_EQ(Keychain::read(Keychain::huggingFaceAccount), "token");
    Keychain::remove(Keychain::openAlexAccount());
}

} // namespace
} // namespace tollin
