#include "Keychain.h"

#include "OpenAlex.h"
#include "UTF8.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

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

std::string limitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) +
               (limit.count() == 1000 ? " second" : " seconds");
    return std::to_string(limit.count()) + " ms";
}

void cancelOwn(GCancellable*, gpointer own)
{
    g_cancellable_cancel(G_CANCELLABLE(own));
}

// One asynchronous call of libsecret, waited for on a main context of this thread's own, so
// that nothing else of the thread runs meanwhile and the limit can be kept by a timer on that
// context. The caller's cancellable, cancelled from any thread, cancels the call's own one.
class LimitedCall {
public:
    LimitedCall(GCancellable* outer, std::chrono::milliseconds limit)
        : m_context(g_main_context_new()), m_own(g_cancellable_new()), m_outer(outer),
          m_limit(limit)
    {
        g_main_context_push_thread_default(m_context);
        if (m_outer)
            m_handler = g_cancellable_connect(m_outer, G_CALLBACK(cancelOwn), m_own, nullptr);
        m_timer = g_timeout_source_new(guint(limit.count()));
        g_source_set_callback(
            m_timer,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<LimitedCall*>(data);
                call->m_timedOut = true;
                g_cancellable_cancel(call->m_own);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(m_timer, m_context);
    }

    ~LimitedCall()
    {
        if (m_taken)
            g_object_unref(m_taken);
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        if (m_outer)
            g_cancellable_disconnect(m_outer, m_handler);
        g_object_unref(m_own);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    GCancellable* cancellable() const { return m_own; }

    static void done(GObject*, GAsyncResult* result, gpointer data)
    {
        static_cast<LimitedCall*>(data)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }

    // The step's result once it has finished, one way or another; the next step of the same
    // call (under the same limit) may start after it.
    GAsyncResult* wait()
    {
        if (m_taken) {
            g_object_unref(m_taken);
            m_taken = nullptr;
        }
        while (!m_result)
            g_main_context_iteration(m_context, TRUE);
        m_taken = std::exchange(m_result, nullptr);
        return m_taken;
    }

    // The failure the error stands for: a cancellation of ours is told apart from the keyring's
    // own refusals.
    [[noreturn]] void fail(GError* error) const
    {
        ErrorPointer owned(error);
        if (g_cancellable_is_cancelled(m_own)) {
            if (m_timedOut)
                throw Keychain::Failure(error ? error->code : -1,
                                        "no answer within " + limitText(m_limit),
                                        Keychain::Failure::Kind::timedOut);
            throw Keychain::Failure(error ? error->code : -1, "cancelled",
                                    Keychain::Failure::Kind::cancelled);
        }
        throw Keychain::Failure(error ? error->code : -1,
                                error && error->message ? error->message : "");
    }

private:
    GMainContext* m_context;
    GCancellable* m_own;
    GCancellable* m_outer;
    std::chrono::milliseconds m_limit;
    gulong m_handler = 0;
    GSource* m_timer = nullptr;
    GAsyncResult* m_result = nullptr;
    GAsyncResult* m_taken = nullptr;
    bool m_timedOut = false;
};

} // namespace

Keychain::Failure::Failure(int code, const std::string& message, Kind kind)
    : std::runtime_error(message.empty() ? "Keyring error " + std::to_string(code) : message),
      m_code(code), m_kind(kind)
{}

std::string_view Keychain::openAlexAccount()
{
    return OpenAlex::keyName;
}

namespace {

struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemsFree>;

// The account's items, locked ones too, after asking the keyring to unlock them (on a desktop,
// the person is asked for the keyring's password). libsecret's own lookup and clear pass over
// an item that stays locked as if there were none, which would read as "no secret" and report a
// removal that did not happen.
ItemList accountItems(LimitedCall& call, std::string_view account, bool loadSecrets)
{
    const std::string serviceText(Keychain::service), accountText(account);
    GHashTable* attributes = secret_attributes_build(itemSchema(), "service", serviceText.c_str(),
                                                     "account", accountText.c_str(), nullptr);
    auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                   (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    secret_service_search(nullptr, itemSchema(), attributes, flags, call.cancellable(),
                          LimitedCall::done, &call);
    g_hash_table_unref(attributes);
    GError* error = nullptr;
    ItemList items(secret_service_search_finish(nullptr, call.wait(), &error));
    if (error)
        call.fail(error);
    return items;
}

[[noreturn]] void failLocked()
{
    throw Keychain::Failure(-1, "the keyring is locked");
}

} // namespace

std::optional<std::string> Keychain::read(std::string_view account, GCancellable* cancellable,
                                          std::chrono::milliseconds limit)
{
    LimitedCall call(cancellable, limit);
    ItemList items = accountItems(call, account, true);
    if (!items)
        return std::nullopt;
    auto* item = SECRET_ITEM(items.get()->data);
    if (secret_item_get_locked(item))
        failLocked();
    SecretValue* secret = secret_item_get_secret(item);
    if (!secret)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(secret, &length);
    std::string value(data, length);
    secret_value_unref(secret);
    if (!isValidUTF8(value))
        return std::nullopt;
    return value;
}

void Keychain::save(std::string_view value, std::string_view account, std::string_view label,
                    GCancellable* cancellable, std::chrono::milliseconds limit)
{
    const std::string serviceText(service), accountText(account), valueText(value),
        labelText(label);
    LimitedCall call(cancellable, limit);
    // The Secret Service replaces an item with the same attributes in place; deleting first
    // would lose the secret whenever the store then failed.
    secret_password_store(itemSchema(), SECRET_COLLECTION_DEFAULT, labelText.c_str(),
                          valueText.c_str(), call.cancellable(), LimitedCall::done, &call,
                          "service", serviceText.c_str(), "account", accountText.c_str(),
                          nullptr);
    GError* error = nullptr;
    if (!secret_password_store_finish(call.wait(), &error))
        call.fail(error);
}

bool Keychain::remove(std::string_view account, GCancellable* cancellable,
                      std::chrono::milliseconds limit)
{
    LimitedCall call(cancellable, limit);
    ItemList items = accountItems(call, account, false);
    bool removed = false, locked = false;
    for (GList* each = items.get(); each; each = each->next) {
        auto* item = SECRET_ITEM(each->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        secret_item_delete(item, call.cancellable(), LimitedCall::done, &call);
        GError* error = nullptr;
        if (!secret_item_delete_finish(item, call.wait(), &error))
            call.fail(error);
        removed = true;
    }
    // No item at all is the one outcome that counts as removed without a deletion.
    if (locked)
        failLocked();
    return removed;
}

bool holdsControlCharacter(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080 to U+009F are written as 0xC2 followed by 0x80 to 0x9F.
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

} // namespace tollin
