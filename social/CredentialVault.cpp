// GLib uses the name "signals", which Qt defines as a macro: libsecret comes before any Qt header.
#include <libsecret/secret.h>

#include "CredentialVault.h"

#include "SocialRules.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <atomic>
#include <memory>

#include <sys/stat.h>

namespace PetSocial {

namespace {

// Shared by every vault in the process, since the setter and the getter are static; atomic so that
// threads can touch it without a lock.
std::atomic<bool> interactionDisabled{ false };

// The schema is built on the first call and lives until the process ends, so callers may keep the
// pointer and must not free it.
const SecretSchema *credentialSchema()
{
    // The schema name is not matched, so the item is found by its two attributes alone (and
    // `secret-tool lookup service … account …` finds it as well).
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.brenholdtamsel.TamselQt.SocialCredential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        // The entry with a null name ends the attribute list; libsecret reads the attributes up to
        // it.
        s.attributes[2] = { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

struct GErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};

// Owns both the list and one reference to each item in it, so an item taken from the list is valid
// only while this object is in scope. It is handed on by pointer, because a copy would release the
// same list twice.
struct ItemList {
    GList *items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};

[[noreturn]] void fail(int kind, int status = 0)
{
    throw CredentialError(kind, status);
}

// Takes ownership of the GError and turns it into a CredentialError. The throw unwinds through the
// smart pointer, which frees the error after its code has been copied into the exception. A null
// error becomes Unavailable with status 0.
[[noreturn]] void failWith(GError *raw)
{
    const ErrorPtr error(raw);
    if (!error)
        fail(CredentialError::Unavailable);
    // GError codes are unique only within their domain, so each test compares the domain as well
    // as the code.
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        fail(CredentialError::InteractionRequired, error->code);
    if (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED)
        fail(CredentialError::AccessDenied, error->code);
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        fail(CredentialError::AccessDenied, error->code);
    // Errors that the other side of the bus sent carry a D-Bus name, which tells more than the
    // GLib code. The name is a fresh allocation: it is copied into a QByteArray and freed before
    // any of the throws below.
    if (g_dbus_error_is_remote_error(error.get())) {
        gchar *name = g_dbus_error_get_remote_error(error.get());
        const QByteArray remote(name);
        g_free(name);
        if (remote == "org.freedesktop.Secret.Error.IsLocked")
            fail(CredentialError::InteractionRequired, error->code);
        if (remote.endsWith(".AccessDenied") || remote.endsWith(".NotAuthorized"))
            fail(CredentialError::AccessDenied, error->code);
    }
    fail(CredentialError::Unavailable, error->code);
}

// Without a bus address GLib would autolaunch a session bus (under X a dbus-daemon that outlives
// this process); with neither an address nor the per-user socket there is no Secret Service to ask.
void requireSessionBus()
{
    // A configured address is taken as it is; whether a bus answers there shows only when the
    // service is opened.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The path must exist and be a socket; a plain file or a directory named "bus" counts as no
    // bus.
    if (runtime.isEmpty() || ::stat(QByteArray(runtime + "/bus").constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        fail(CredentialError::Unavailable);
}

ObjectPtr<SecretService> openService()
{
    // Must come before the first libsecret call, because that call is what would make GLib look
    // for a bus.
    requireSessionBus();
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        failWith(error);
    // The call returned a reference of our own, which the smart pointer gives back when the
    // caller's scope ends, also when a later step throws.
    return ObjectPtr<SecretService>(service);
}

std::unique_ptr<GHashTable, HashUnref> attributesFor(const QByteArray &account)
{
    // The table frees its keys and values with g_free, so everything put into it has to be a
    // g_strdup copy; a literal or the QByteArray's own buffer would be freed wrongly.
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(CredentialVault::serviceName));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.constData()));
    return std::unique_ptr<GHashTable, HashUnref>(table);
}

// Every item of this scope, locked or not; secrets are loaded for the unlocked ones only.
void search(SecretService *service, const QByteArray &account, SecretSearchFlags flags, ItemList *out)
{
    const auto attributes = attributesFor(account);
    GError *error = nullptr;
    // Without SECRET_SEARCH_ALL the search would stop at one match, and write has to see every
    // item to check the locks and to delete. The cast is needed because combining two C enum
    // values yields an integer in C++.
    out->items = secret_service_search_sync(service, credentialSchema(), attributes.get(),
                                            SecretSearchFlags(flags | SECRET_SEARCH_ALL), nullptr, &error);
    // The error decides, not the list: a null list is also the normal answer when nothing matches.
    if (error)
        failWith(error);
}

} // namespace

QString credentialKindName(int kind)
{
    switch (kind) {
    case CredentialError::InteractionRequired:
        return QStringLiteral("interaction-required");
    case CredentialError::AccessDenied:
        return QStringLiteral("access-denied");
    case CredentialError::Corrupt:
        return QStringLiteral("corrupt");
    default:
        return QStringLiteral("unavailable");
    }
}

// The hash is taken from m_scope, not from the parameter, which has been moved from by then. This
// relies on m_scope being declared before m_account, since members are initialised in declaration
// order.
CredentialVault::CredentialVault(QString scope)
    : m_scope(std::move(scope))
    , m_account(sha256Hex(m_scope))
{
}

bool CredentialVault::disableUserInteraction()
{
    interactionDisabled.store(true);
    return true;
}

bool CredentialVault::userInteractionDisabled()
{
    return interactionDisabled.load();
}

QByteArray CredentialVault::read() const
{
    const auto service = openService();
    ItemList found;
    // The flags ask for the secrets but not for unlocking. If they were not loaded, the item would
    // have no secret to give and read would report Corrupt.
    search(service.get(), m_account.toLatin1(), SECRET_SEARCH_LOAD_SECRETS, &found);
    if (!found.items)
        return {};
    // A locked item answers as such: unlocking it would mean a prompt.
    auto *item = static_cast<SecretItem *>(found.items->data);
    if (secret_item_get_locked(item))
        fail(CredentialError::InteractionRequired);
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        fail(CredentialError::Corrupt);
    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    // The same limit as in write: 65536 bytes pass, 65537 are reported as Corrupt.
    if (length > gsize(maxBlobBytes))
        fail(CredentialError::Corrupt);
    // Copies the bytes, because data points into value, which is released on return.
    return QByteArray(data, qsizetype(length));
}

void CredentialVault::write(const QByteArray &blob) const
{
    // An oversized blob is refused before the service is contacted, so the stored one stays as it
    // was.
    if (blob.size() > maxBlobBytes)
        fail(CredentialError::Corrupt);
    const auto service = openService();

    // Storing into a locked collection, or creating a missing one, starts a prompt: refuse first.
    GError *error = nullptr;
    const ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        failWith(error);
    // A missing default collection comes back as null without an error, hence the separate test
    // after the error check.
    if (!collection || secret_collection_get_locked(collection.get()))
        fail(CredentialError::InteractionRequired);

    ItemList found;
    const QByteArray account = m_account.toLatin1();
    search(service.get(), account, SECRET_SEARCH_NONE, &found);
    // All locks are checked before anything is changed, so a locked item further down the list
    // cannot stop a deletion halfway.
    for (GList *node = found.items; node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem *>(node->data)))
            fail(CredentialError::InteractionRequired);
    }

    if (blob.isEmpty()) {
        // Deletes every match, not just the first, or a leftover item would be found by the next
        // read. With no match the loop does nothing and the write succeeds.
        for (GList *node = found.items; node; node = node->next) {
            if (!secret_item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, &error))
                failWith(error);
        }
        return;
    }

    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(blob.constData(), gssize(blob.size()), "application/octet-stream"));
    // An existing item only gets a new secret and keeps its label, attributes and collection.
    if (found.items) {
        if (!secret_item_set_secret_sync(static_cast<SecretItem *>(found.items->data), value.get(), nullptr, &error))
            failWith(error);
        return;
    }
    const auto attributes = attributesFor(account);
    // With the replace flag, an item with the same attributes that appeared in this collection
    // since the search is overwritten, not duplicated.
    SecretItem *created = secret_item_create_sync(collection.get(), credentialSchema(), attributes.get(),
                                                  "塔森账号登录凭据", value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                  nullptr, &error);
    if (!created)
        failWith(error);
    // Gives up only the local object; the item stays stored.
    g_object_unref(created);
}

} // namespace PetSocial
