// A Secret Service that lets what it holds be read and never answers anything else: it owns
// org.freedesktop.secrets on the session bus and answers only the calls a read makes (the service
// and item properties, SearchItems, a plain OpenSession, GetSecrets). Every other call (ReadAlias,
// CreateItem, SetSecret, Delete, ...) is taken and left unanswered, so its caller waits out the
// whole D-Bus time-out, as it would with a keyring daemon that hangs.
//
// Usage: silent_secret_service [<account> <credential file>]...
// Each pair holds one generic item whose "account" attribute is <account> and whose secret is the
// file's bytes. Prints "owned" once the name is its own, then one line per call it leaves
// unanswered: "silent <interface>.<member>".
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

const char *const kService = "/org/freedesktop/secrets";
const char *const kSession = "/org/freedesktop/secrets/session/s1";

struct Item {
    std::string account;
    std::string secret;
};

// Item paths to their items.
std::map<std::string, Item> items;

GVariant *itemProperties(const std::string &path)
{
    const Item &item = items.at(path);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "com.brenholdtamsel.TamselQt.social-credentials");
    g_variant_builder_add(&attributes, "{ss}", "account", item.account.c_str());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "Locked", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&properties, "{sv}", "Attributes", g_variant_builder_end(&attributes));
    g_variant_builder_add(&properties, "{sv}", "Label", g_variant_new_string("stored"));
    g_variant_builder_add(&properties, "{sv}", "Created", g_variant_new_uint64(1));
    g_variant_builder_add(&properties, "{sv}", "Modified", g_variant_new_uint64(1));
    return g_variant_builder_end(&properties);
}

GVariant *serviceProperties()
{
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "Collections", g_variant_new_objv(nullptr, 0));
    return g_variant_builder_end(&properties);
}

// The reply body for a call a read makes; null for every other call, which stays unanswered.
// An unsupported session algorithm is refused, so the caller falls back to "plain".
GVariant *answer(GDBusMessage *call, const char **errorName)
{
    const std::string interface = g_dbus_message_get_interface(call) ? g_dbus_message_get_interface(call) : "";
    const std::string member = g_dbus_message_get_member(call) ? g_dbus_message_get_member(call) : "";
    const std::string path = g_dbus_message_get_path(call) ? g_dbus_message_get_path(call) : "";
    GVariant *body = g_dbus_message_get_body(call);

    if (interface == "org.freedesktop.DBus.Properties" && member == "GetAll") {
        if (path == kService)
            return g_variant_new("(@a{sv})", serviceProperties());
        if (items.count(path))
            return g_variant_new("(@a{sv})", itemProperties(path));
        return nullptr;
    }
    if (interface != "org.freedesktop.Secret.Service" || path != kService)
        return nullptr;
    if (member == "SearchItems") {
        GVariantIter *attributes = nullptr;
        g_variant_get(body, "(a{ss})", &attributes);
        const gchar *key = nullptr;
        const gchar *value = nullptr;
        std::string account;
        while (g_variant_iter_next(attributes, "{&s&s}", &key, &value)) {
            if (std::string(key) == "account")
                account = value;
        }
        g_variant_iter_free(attributes);
        GVariantBuilder unlocked;
        g_variant_builder_init(&unlocked, G_VARIANT_TYPE("ao"));
        for (const auto &[itemPath, item] : items) {
            if (item.account == account)
                g_variant_builder_add(&unlocked, "o", itemPath.c_str());
        }
        return g_variant_new("(aoao)", &unlocked, nullptr);
    }
    if (member == "OpenSession") {
        const gchar *algorithm = nullptr;
        g_variant_get(body, "(&sv)", &algorithm, nullptr);
        if (std::string(algorithm) != "plain") {
            *errorName = "org.freedesktop.DBus.Error.NotSupported";
            return nullptr;
        }
        return g_variant_new("(vo)", g_variant_new_string(""), kSession);
    }
    if (member == "GetSecrets") {
        GVariantIter *wanted = nullptr;
        g_variant_get(body, "(aoo)", &wanted, nullptr);
        GVariantBuilder secrets;
        g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
        const gchar *itemPath = nullptr;
        while (g_variant_iter_next(wanted, "&o", &itemPath)) {
            const auto found = items.find(itemPath);
            if (found == items.end())
                continue;
            const std::string &secret = found->second.secret;
            g_variant_builder_add(&secrets, "{o(o@ay@ays)}", itemPath, kSession,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1),
                                  "text/plain");
        }
        g_variant_iter_free(wanted);
        return g_variant_new("(a{o(oayays)})", &secrets);
    }
    return nullptr;
}

struct Call {
    GDBusConnection *connection;
    GDBusMessage *message;
};

// On the main loop: answer the call, or say once that it stays unanswered.
gboolean handle(gpointer data)
{
    auto *call = static_cast<Call *>(data);
    const char *errorName = nullptr;
    GVariant *body = answer(call->message, &errorName);
    GDBusMessage *reply = nullptr;
    if (body) {
        reply = g_dbus_message_new_method_reply(call->message);
        g_dbus_message_set_body(reply, body);
    } else if (errorName) {
        reply = g_dbus_message_new_method_error_literal(call->message, errorName, "not supported here");
    } else {
        std::printf("silent %s.%s\n", g_dbus_message_get_interface(call->message),
                    g_dbus_message_get_member(call->message));
        std::fflush(stdout);
    }
    if (reply) {
        g_dbus_connection_send_message(call->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
    }
    g_object_unref(call->message);
    delete call;
    return G_SOURCE_REMOVE;
}

// Every incoming call goes to the main loop instead of GDBus's own dispatch, which would answer
// calls to unregistered objects with an error.
GDBusMessage *takeCalls(GDBusConnection *connection, GDBusMessage *message, gboolean incoming, gpointer)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    g_idle_add(handle, new Call{ connection, message });
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        gchar *contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(argv[i + 1], &contents, &length, nullptr))
            return 2;
        items["/org/freedesktop/secrets/collection/login/" + std::to_string(i / 2 + 1)]
            = Item{ argv[i], std::string(contents, length) };
        g_free(contents);
    }
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return 3;
    g_dbus_connection_add_filter(bus, takeCalls, nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection *, const gchar *, gpointer) {
            std::printf("owned\n");
            std::fflush(stdout);
        },
        [](GDBusConnection *, const gchar *, gpointer) { std::exit(4); }, nullptr, nullptr);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
