/*
 * Takes the org.freedesktop.secrets name on a private connection to the session bus and drops the
 * method calls that arrive there, counting them. The constructor connects, installs the filter,
 * then asks for the name, and stores the connection only once the bus has granted it. A set
 * m_connection therefore means the name is held, and it tells the destructor whether there is
 * anything to undo.
 */
#include "FakeSecretService.h"

#include <gio/gio.h>

#include <cstring>

namespace tollin::test {

namespace {

GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                           gpointer data)
{
    // Replies must pass, or the constructor's own RequestName would never see its answer.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
    // A filter owns the message it is given, so dropping one means releasing it.
    g_object_unref(message);
    return nullptr; // dropped: the caller waits for a reply that never comes
}

} // namespace

FakeSecretService::FakeSecretService()
{
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address)
        return;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!connection)
        return;
    // Installed before the name is requested, so no call to the name can slip past the counter.
    m_filter = g_dbus_connection_add_filter(connection, swallowCalls, &m_calls, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    if (result != 1 /* primary owner */) {
        g_dbus_connection_remove_filter(connection, m_filter);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return;
    }
    m_connection = connection;
}

FakeSecretService::~FakeSecretService()
{
    if (!m_connection)
        return;
    g_dbus_connection_remove_filter(m_connection, m_filter);
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
}

} // namespace tollin::test
