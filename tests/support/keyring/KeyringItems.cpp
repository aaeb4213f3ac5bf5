#include "KeyringItems.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

namespace tollin::test {

namespace {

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

} // namespace

std::vector<std::pair<std::string, std::string>> keyringItems(const std::string& service,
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

void storeForeignItem(const std::string& service, const std::string& account, const char* secret)
{
    GError* error = nullptr;
    secret_password_store_sync(anySchema(), SECRET_COLLECTION_DEFAULT, "someone else's", secret,
                               nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

} // namespace tollin::test
