/*
 * Reads, plants and outlives keyring items through libsecret, and replaces the running keyring
 * daemon. Lookups and stores share one schema whose name is ignored in matching, so the service
 * and account attributes alone decide what is found. The restart asks the bus for the daemon's
 * process, ends it, waits for the name to fall free, starts another daemon and polls until its
 * default collection answers. Failures are reported as gtest failures of the calling test.
 */
#include "KeyringItems.h"

#include <gtest/gtest.h>

#include <csignal>
#include <libsecret/secret.h>
#include <unistd.h>

namespace tollin::test {

namespace {

const SecretSchema* anySchema()
{
    // SECRET_SCHEMA_DONT_MATCH_NAME makes a search go by attributes only; without it, items stored
    // under another schema name would be missed. The entry with the null name ends the attribute
    // list.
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

constexpr const char* kSecrets = "org.freedesktop.secrets";

GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* parameters)
{
    // The call gives up after 5000 ms and returns null on any error. Otherwise the caller owns the
    // reply and must unref it.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Whether the keyring holds its name (asked of the bus, which starts nothing).
bool keyringServes(GDBusConnection* bus)
{
    // No reply counts as not serving, since `has` stays FALSE.
    GVariant* reply = askBus(bus, "NameHasOwner", g_variant_new("(s)", kSecrets));
    gboolean has = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    return has;
}

// Whether the keyring's default collection is there, so that items can be stored and read.
bool keyringReady(GDBusConnection* bus)
{
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return false;
    const gchar* path = nullptr;
    // "&o" borrows the path from the reply, so it has to be compared before the reply is released.
    // The Secret Service answers "/" when an alias points to no collection.
    g_variant_get(reply, "(&o)", &path);
    const bool ready = path && std::string(path) != "/";
    g_variant_unref(reply);
    return ready;
}

} // namespace

std::vector<std::pair<std::string, std::string>> keyringItems(const std::string& service,
                                                         const std::string& account)
{
    std::vector<std::pair<std::string, std::string>> found;
    GError* error = nullptr;
    // SECRET_SEARCH_ALL is needed to see duplicates, as a search otherwise stops at one match. A
    // null argument ends the attribute pairs.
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
        // An item without a label or a loadable secret still gets its entry, with an empty string
        // in that place, so the size of the result stays the number of items found. The strings
        // are copied here, before their sources are freed.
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

// An ASSERT that fails in here leaves only this function; the calling test runs on unless it
// checks for a fatal failure itself.
void restartKeyring()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* reply = askBus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", kSecrets));
    ASSERT_NE(reply, nullptr) << "no keyring serves the bus";
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    // Waits up to 200 times 25 ms, about 5 seconds. The name must be free before the new daemon
    // starts, or the readiness loop below could take the old daemon for the new one.
    for (int wait = 0; wait < 200 && keyringServes(bus); ++wait)
        g_usleep(25'000);
    ASSERT_FALSE(keyringServes(bus)) << "the keyring did not stop";

    // The password unlocks the login keyring the first daemon made, as with-keyring does.
    const gchar* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock",
                           "--components=secrets", nullptr};
    GPid started = 0;
    gint input = -1;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib sees to it that the daemon leaves no zombie behind,
    // so nothing here waits for it. Only its standard input is piped; the other two streams go to
    // /dev/null.
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, const_cast<gchar**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &started, &input, nullptr, nullptr, &error))
        << (error ? error->message : "");
    constexpr std::string_view password = "tollin-test\n";
    // The daemon reads the password from its standard input, and closing the pipe afterwards marks
    // its end.
    EXPECT_EQ(::write(input, password.data(), password.size()), ssize_t(password.size()));
    ::close(input);
    g_spawn_close_pid(started);
    bool ready = false;
    for (int wait = 0; wait < 200 && !ready; ++wait) {
        // The name is checked first because ReadAlias is an ordinary call, which may make the bus
        // start a service for a name without an owner. Owning the name is not enough either: the
        // default collection can appear later.
        ready = keyringServes(bus) && keyringReady(bus);
        if (!ready)
            g_usleep(25'000);
    }
    g_object_unref(bus);
    ASSERT_TRUE(ready) << "the new keyring did not start";
}

} // namespace tollin::test
