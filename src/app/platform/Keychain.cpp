#include "Keychain.h"

#include "OpenAlex.h"
#include "UTF8.h"

#include <libsecret/secret.h>
#include <memory>

namespace tollin {

namespace {

// Items are matched by their attributes only, whatever schema name another program stored them
// with.
const SecretSchema* itemSchema()
{
    static const SecretSchema schema = {"xyz.vandrellabs.tollin.Secret",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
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

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

} // namespace

Keychain::Failure::Failure(int code, const std::string& message)
    : std::runtime_error(message.empty() ? "Keyring error " + std::to_string(code) : message),
      m_code(code)
{}

std::string_view Keychain::openAlexAccount()
{
    return OpenAlex::keyName;
}

std::optional<std::string> Keychain::read(std::string_view account)
{
    const std::string serviceText(service), accountText(account);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(itemSchema(), nullptr, &error, "service", serviceText.c_str(),
                                    "account", accountText.c_str(), nullptr);
    ErrorPointer owned(error);
    if (!secret)
        return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    if (!isValidUTF8(value))
        return std::nullopt;
    return value;
}

void Keychain::save(std::string_view value, std::string_view account, std::string_view label)
{
    const std::string serviceText(service), accountText(account), valueText(value),
        labelText(label);
    GError* error = nullptr;
    // The Secret Service replaces an item with the same attributes in place; deleting first
    // would lose the secret whenever the store then failed.
    gboolean stored = secret_password_store_sync(
        itemSchema(), SECRET_COLLECTION_DEFAULT, labelText.c_str(), valueText.c_str(), nullptr,
        &error, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
    ErrorPointer owned(error);
    if (!stored)
        throw Failure(error ? error->code : -1, error && error->message ? error->message : "");
}

void Keychain::remove(std::string_view account)
{
    const std::string serviceText(service), accountText(account);
    GError* error = nullptr;
    secret_password_clear_sync(itemSchema(), nullptr, &error, "service", serviceText.c_str(),
                               "account", accountText.c_str(), nullptr);
    ErrorPointer owned(error);
}

} // namespace tollin
