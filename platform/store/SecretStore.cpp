#include "platform/store/SecretStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/foundation/ConsoleLog.h"

namespace platform::store {
namespace {

constexpr const char* kSchemaName = "org.doriva.tv.Password";
constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
constexpr int kNameHasOwnerTimeout = 2000;  // milliseconds
// The whole question, connecting to the bus included: a bus that accepts the connection and
// then says nothing must not hold the caller longer than this.
constexpr auto kProbeDeadline = std::chrono::milliseconds(3000);

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GHashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;
struct SecretSchemaDeleter {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
using SecretSchemaPtr = std::unique_ptr<SecretSchema, SecretSchemaDeleter>;

// Whether org.freedesktop.secrets has an owner right now. Asked without auto-start: a service
// started by D-Bus activation could put up a keyring prompt or keep us waiting.
bool secretServiceRunning() {
    GError* rawError = nullptr;
    std::unique_ptr<GDBusConnection, GObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    GErrorPtr error(rawError);
    if (!bus) {
        consoleLog("secret store: no session bus (%s)", error ? error->message : "unknown error");
        return false;
    }
    rawError = nullptr;
    std::unique_ptr<GVariant, GVariantDeleter> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kNameHasOwnerTimeout, nullptr, &rawError));
    error.reset(rawError);
    if (!reply) {
        consoleLog("secret store: the session bus did not answer (%s)", error ? error->message : "unknown error");
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    if (!owned) consoleLog("secret store: no secret service on the session bus");
    return owned;
}

// secretServiceRunning() on a thread of its own, waited for up to kProbeDeadline. A question
// that outlives the deadline finishes on its own and is forgotten.
bool secretServiceRunningWithin() {
    struct Probe {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<bool> running;
    };
    auto probe = std::make_shared<Probe>();
    std::thread([probe] {
        const bool running = secretServiceRunning();
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->running = running;
        probe->answered.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(probe->mutex);
    if (!probe->answered.wait_for(lock, kProbeDeadline, [&] { return probe->running.has_value(); })) {
        consoleLog("secret store: the session bus did not answer in time");
        return false;
    }
    return *probe->running;
}

// This application's schema, with the attributes of the call, all strings.
SecretSchemaPtr schemaFor(const SecretStore::Attributes& attributes) {
    GHashTablePtr types(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(types.get(), const_cast<char*>(name.c_str()),
                            GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    }
    return SecretSchemaPtr(secret_schema_newv(kSchemaName, SECRET_SCHEMA_NONE, types.get()));
}

// Borrows the strings of `attributes`: keep them alive while the table is used.
GHashTablePtr tableFor(const SecretStore::Attributes& attributes) {
    GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

void logFailure(const char* what, GError* error) {
    consoleLog("secret store: %s failed (%s)", what, error ? error->message : "unknown error");
}

class LibsecretStore final : public SecretStore {
public:
    bool store(const std::string& label, const Attributes& attributes, const std::string& secret) override {
        // No attributes would make the secret impossible to find apart from any other.
        if (attributes.empty()) return false;
        const auto schema = schemaFor(attributes);
        const auto table = tableFor(attributes);
        GError* rawError = nullptr;
        const gboolean stored = secret_password_storev_sync(schema.get(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                            label.c_str(), secret.c_str(), nullptr, &rawError);
        GErrorPtr error(rawError);
        if (!stored) logFailure("storing", error.get());
        return stored && !error;
    }

    std::optional<std::string> lookup(const Attributes& attributes) override {
        if (attributes.empty()) return std::nullopt;
        const auto schema = schemaFor(attributes);
        const auto table = tableFor(attributes);
        GError* rawError = nullptr;
        gchar* found = secret_password_lookupv_sync(schema.get(), table.get(), nullptr, &rawError);
        GErrorPtr error(rawError);
        if (error) {
            logFailure("looking up", error.get());
            if (found) secret_password_free(found);
            return std::nullopt;
        }
        if (!found) return std::nullopt;
        std::string secret(found);
        secret_password_free(found);  // wipes the library's copy
        return secret;
    }

    bool clear(const Attributes& attributes) override {
        // Empty attributes would match every secret of the schema.
        if (attributes.empty()) return false;
        const auto schema = schemaFor(attributes);
        const auto table = tableFor(attributes);
        GError* rawError = nullptr;
        // FALSE without an error: there was nothing to clear, which is what was asked.
        secret_password_clearv_sync(schema.get(), table.get(), nullptr, &rawError);
        GErrorPtr error(rawError);
        if (error) logFailure("clearing", error.get());
        return !error;
    }
};

}  // namespace

std::unique_ptr<SecretStore> SecretStore::open() {
    // Without an address GDBus would try to autolaunch a bus: never that.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        consoleLog("secret store: no session bus");
        return nullptr;
    }
    if (!secretServiceRunningWithin()) return nullptr;
    return std::make_unique<LibsecretStore>();
}

}  // namespace platform::store
