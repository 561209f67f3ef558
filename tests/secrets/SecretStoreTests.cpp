// The secret store against a real Secret Service. run-secret-store-tests.sh runs each test in
// the session it needs and says which in DORIVA_SECRET_STORE_TEST; a test skips in any other,
// so that running this binary by hand never writes to the desktop's own keyring.

#include "platform/store/SecretStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using platform::store::SecretStore;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecretService = "org.freedesktop.secrets";

// An unset variable gives false too, so a run by hand matches no scenario and each test here
// skips.
bool inScenario(const char* name) {
    const char* scenario = std::getenv("DORIVA_SECRET_STORE_TEST");
    return scenario && std::strcmp(scenario, name) == 0;
}

// GTEST_SKIP returns from the enclosing function, so this belongs in the test body, ahead of
// anything that touches the bus or the environment. `name` must be a string literal, as it is
// joined to the message by concatenation.
#define REQUIRE_SCENARIO(name)                                                     \
    if (!inScenario(name)) GTEST_SKIP() << "run by run-secret-store-tests.sh (" name ")"

// Gives a reference to GIO's shared session connection, which the caller must unref, or null with
// the test already marked failed.
GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return bus;
}

// A call on the test's own connection, never starting a service; nullptr (and a failure) on error.
GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType) {
    GDBusConnection* bus = sessionBus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    // GIO checks the reply against the type given, so another shape comes back as an error and
    // never reaches g_variant_get. The wait ends after 5000 ms; the caller owns the reply.
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                                  nullptr, &error);
    g_object_unref(bus);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// The bus itself answers, so the named service is neither needed nor woken. A failed call gives
// false as well, but call() has then recorded a failure, so ASSERT_FALSE on the result cannot hide
// it.
bool nameHasOwner(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Until `name` has an owner, at most `deadline`; told by the bus, not polled.
bool waitForName(const char* name, std::chrono::milliseconds deadline) {
    // g_bus_watch_name delivers its callbacks on the context that is the thread's default when it
    // is called, so a private one is pushed first and the loop below runs it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool appeared = false;
    bool late = false;
    const guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &appeared, nullptr);
    // Attached by hand because g_timeout_add would use the global default context, which this loop
    // does not run. Without the timer the blocking iteration could wait for ever; 20 seconds
    // arrives here as 20000.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(deadline.count()));
    g_source_set_callback(
        timeout,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timeout, context);
    while (!appeared && !late) g_main_context_iteration(context, TRUE);
    // Both callbacks point at locals, so the watch and the timer must go before the function
    // returns. The non-blocking loop then handles what is still queued, before the context is
    // popped and released.
    g_bus_unwatch_name(watch);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return appeared;
}

// The items of the Secret Service matching `attributes` (unlocked ones).
std::vector<std::string> searchItems(const std::map<std::string, std::string>& attributes) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    GVariant* reply = call(kSecretService, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "SearchItems", g_variant_new("(a{ss})", &builder), "(aoao)");
    std::vector<std::string> items;
    if (!reply) return items;
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(reply, "(aoao)", &unlocked, &locked);
    // "&o" lends a pointer into the reply, so each path is copied into `items` before the reply is
    // released.
    const gchar* path = nullptr;
    while (g_variant_iter_next(unlocked, "&o", &path)) items.emplace_back(path);
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    g_variant_unref(reply);
    return items;
}

std::string itemLabel(const std::string& item) {
    GVariant* reply = call(kSecretService, item.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    // Get wraps the property in a variant: the string sits inside the "v", which comes with its
    // own reference to drop. The label is copied out first.
    g_variant_get(reply, "(v)", &value);
    std::string label = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return label;
}

TEST(SecretStore, NoBusGivesNothing) {
    REQUIRE_SCENARIO("no-bus");
    ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(SecretStore::open(), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST(SecretStore, SilentBusGivesNothingInTime) {
    REQUIRE_SCENARIO("silent-bus");
    // A socket that takes the connection and never says a word: the bus's handshake would wait
    // for ever.
    char folder[] = "/tmp/doriva-silent-bus-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough: the kernel completes a connect from the backlog without an accept, so
    // the client gets its connection and then no answer.
    ASSERT_EQ(listen(listener, 4), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    const auto start = Clock::now();
    EXPECT_EQ(SecretStore::open(), nullptr);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    unlink(path.c_str());
    rmdir(folder);
    // The listener stays open: the forgotten question is still waiting on it.
}

TEST(SecretStore, BusWithoutSecretServiceGivesNothing) {
    REQUIRE_SCENARIO("no-service");
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    // Having no owner at the start gives the later check its meaning: an owner found then would
    // have appeared during open().
    ASSERT_FALSE(nameHasOwner(kSecretService));
    const auto start = Clock::now();
    EXPECT_EQ(SecretStore::open(), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // Nothing was started by D-Bus activation (the keyring's service file makes it possible).
    EXPECT_FALSE(nameHasOwner(kSecretService));
}

TEST(SecretStore, KeyringStoresLooksUpAndClears) {
    REQUIRE_SCENARIO("keyring");
    ASSERT_TRUE(waitForName(kSecretService, std::chrono::seconds(20))) << "gnome-keyring-daemon did not come up";
    // Capturing starts before open() so that the log check at the end covers the whole use of the
    // store.
    doriva::test::ConsoleCapture log;
    auto store = SecretStore::open();
    ASSERT_NE(store, nullptr);

    const SecretStore::Attributes bob{{"provider", "7"}, {"server", "http://tv.example:8080"}, {"user", "bob"}};
    // Differs from `bob` only in the provider, so a lookup or clear that ignored that attribute
    // would mix the two up.
    const SecretStore::Attributes bob8{{"provider", "8"}, {"server", "http://tv.example:8080"}, {"user", "bob"}};
    const std::string secret = "hunter2 \xc3\xbcn\xc3\xaf &=/";
    EXPECT_TRUE(store->store("Doriva TV: bob at http://tv.example:8080", bob, secret));
    EXPECT_TRUE(store->store("Doriva TV: bob at http://tv.example:8080", bob8, "other"));
    EXPECT_EQ(store->lookup(bob), secret);
    EXPECT_EQ(store->lookup(bob8), "other");
    EXPECT_EQ(store->lookup({{"provider", "9"}, {"server", "http://tv.example:8080"}, {"user", "bob"}}), std::nullopt);

    // Kept once, under the schema's name, with the label given.
    const auto items = searchItems({{"xdg:schema", "org.doriva.tv.Password"}, {"provider", "7"}});
    // The search goes over D-Bus and not through the store, so it checks independently what was
    // kept. It is an ASSERT because items[0] is read next.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(itemLabel(items[0]), "Doriva TV: bob at http://tv.example:8080");
    // Storing again under equal attributes must replace the secret: lookup gives the new one and
    // the search still finds one item, not two.
    EXPECT_TRUE(store->store("Doriva TV: bob at http://tv.example:8080", bob, "hunter3"));
    EXPECT_EQ(store->lookup(bob), "hunter3");
    EXPECT_EQ(searchItems({{"xdg:schema", "org.doriva.tv.Password"}, {"provider", "7"}}).size(), 1u);

    // Empty attributes would match every secret of the schema: refused.
    EXPECT_FALSE(store->clear({}));
    EXPECT_FALSE(store->store("x", {}, "y"));
    EXPECT_EQ(store->lookup({}), std::nullopt);

    EXPECT_TRUE(store->clear(bob));
    EXPECT_EQ(store->lookup(bob), std::nullopt);
    EXPECT_EQ(store->lookup(bob8), "other");
    EXPECT_TRUE(store->clear(bob)) << "nothing left to clear is not a failure";
    EXPECT_TRUE(store->clear(bob8));
    EXPECT_TRUE(searchItems({{"xdg:schema", "org.doriva.tv.Password"}}).empty());

    // The shared prefix catches both hunter2 and hunter3, so neither of bob's secrets may appear
    // in a captured line.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
}

}  // namespace
