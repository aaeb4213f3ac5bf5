#include "Keychain.h"

#include "OpenAlex.h"
#include "UTF8.h"

#include <libsecret/secret.h>

#include <atomic>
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

// How long a cancelled step may take to end before the call stops waiting for it.
constexpr gint64 kGraceMicroseconds = 2'000'000;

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
        // Wakes the wait now and then, so that a cancellation nothing answers is noticed.
        m_tick = g_timeout_source_new(100);
        g_source_set_callback(
            m_tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(m_tick, m_context);
    }

    ~LimitedCall()
    {
        if (m_taken)
            g_object_unref(m_taken);
        for (GSource* source : {m_timer, m_tick}) {
            g_source_destroy(source);
            g_source_unref(source);
        }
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
    // call (under the same limit) may start after it. A step that has not finished a moment after
    // its cancellation (a prompt of the keyring that ignores it) is left behind: its answer would
    // come to this context, which no one turns any more, so the thread is free all the same.
    GAsyncResult* wait()
    {
        if (m_taken) {
            g_object_unref(m_taken);
            m_taken = nullptr;
        }
        gint64 cancelledAt = 0;
        while (!m_result) {
            g_main_context_iteration(m_context, TRUE);
            if (m_result || !g_cancellable_is_cancelled(m_own))
                continue;
            const gint64 now = g_get_monotonic_time();
            if (cancelledAt == 0)
                cancelledAt = now;
            else if (now - cancelledAt > kGraceMicroseconds)
                fail(nullptr);
        }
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
    GSource* m_tick = nullptr;
    GAsyncResult* m_result = nullptr;
    GAsyncResult* m_taken = nullptr;
    bool m_timedOut = false;
};

// The session bus, joined once and without a cancellable: GLib keeps the outcome of the first
// attempt for the whole process, so a cancelled one would leave every later call failing with
// "Operation was cancelled". A join that takes longer than the call's limit is left to finish.
void joinBus(LimitedCall& call)
{
    static std::atomic<GDBusConnection*> joined{nullptr};
    if (joined.load())
        return;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, LimitedCall::done, &call);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(call.wait(), &error);
    if (!bus)
        call.fail(error);
    GDBusConnection* none = nullptr;
    if (!joined.compare_exchange_strong(none, bus))
        g_object_unref(bus);
}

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

struct ObjectFree {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePointer = std::unique_ptr<SecretService, ObjectFree>;

// A connection to the Secret Service of this call alone. libsecret's shared one would follow the
// service's name on the main context of the thread that first made it, which here is a call's own
// context, gone when that call ends: once the keyring daemon is started again (after a crash, or
// by the session), the shared one would keep asking the old daemon, and every later call would
// fail until the application restarts.
ServicePointer openService(LimitedCall& call)
{
    joinBus(call);
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, call.cancellable(),
                        LimitedCall::done, &call);
    GError* error = nullptr;
    ServicePointer service(secret_service_open_finish(call.wait(), &error));
    if (!service)
        call.fail(error);
    return service;
}

struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemsFree>;

// The account's items, locked ones too, after asking the keyring to unlock them (on a desktop,
// the person is asked for the keyring's password). libsecret's own lookup and clear pass over
// an item that stays locked as if there were none, which would read as "no secret" and report a
// removal that did not happen.
ItemList accountItems(LimitedCall& call, SecretService* service, std::string_view account,
                      bool loadSecrets)
{
    const std::string serviceText(Keychain::service), accountText(account);
    GHashTable* attributes = secret_attributes_build(itemSchema(), "service", serviceText.c_str(),
                                                     "account", accountText.c_str(), nullptr);
    auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                   (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    secret_service_search(service, itemSchema(), attributes, flags, call.cancellable(),
                          LimitedCall::done, &call);
    g_hash_table_unref(attributes);
    GError* error = nullptr;
    ItemList items(secret_service_search_finish(service, call.wait(), &error));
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
    ServicePointer connection = openService(call);
    ItemList items = accountItems(call, connection.get(), account, true);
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
    const std::string serviceText(service), accountText(account), labelText(label);
    LimitedCall call(cancellable, limit);
    ServicePointer connection = openService(call);
    GHashTable* attributes = secret_attributes_build(itemSchema(), "service", serviceText.c_str(),
                                                     "account", accountText.c_str(), nullptr);
    SecretValue* secret = secret_value_new(value.data(), gssize(value.size()), "text/plain");
    // The Secret Service replaces an item with the same attributes in place; deleting first
    // would lose the secret whenever the store then failed.
    secret_service_store(connection.get(), itemSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                         labelText.c_str(), secret, call.cancellable(), LimitedCall::done, &call);
    secret_value_unref(secret);
    g_hash_table_unref(attributes);
    GError* error = nullptr;
    if (!secret_service_store_finish(connection.get(), call.wait(), &error))
        call.fail(error);
}

bool Keychain::remove(std::string_view account, GCancellable* cancellable,
                      std::chrono::milliseconds limit)
{
    LimitedCall call(cancellable, limit);
    ServicePointer connection = openService(call);
    ItemList items = accountItems(call, connection.get(), account, false);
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
