#pragma once
// The desktop's secret store: the Secret Service on the session bus (GNOME Keyring, KeePassXC,
// KWallet's bridge, ...), through libsecret. Secrets are found by attributes (name -> value)
// under this application's schema.
//
// open() gives nothing when the session has no bus (DBUS_SESSION_BUS_ADDRESS unset) or no
// secret service running on it (asked with a short time-out, never an endless wait, and never
// starting one by D-Bus activation). Secrets go to the default collection under the schema
// "org.doriva.tv.Password", attributes all strings. Calls block on D-Bus (and on the desktop's
// unlock prompt when the keyring is locked): keep them off the main thread.
// Failures are values, logged without the secret. Empty attributes are refused (they would
// match every secret of the schema). Any thread; one call at a time per store.

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::store {

class SecretStore {
public:
    using Attributes = std::map<std::string, std::string>;

    virtual ~SecretStore() = default;

    static std::unique_ptr<SecretStore> open();

    // `label` is what the desktop's keyring manager shows for it.
    // Replaces a secret with the same attributes.
    virtual bool store(const std::string& label, const Attributes& attributes, const std::string& secret) = 0;
    // Nothing when none matches or the store failed.
    virtual std::optional<std::string> lookup(const Attributes& attributes) = 0;
    // True when no secret matches any more (also when none did).
    virtual bool clear(const Attributes& attributes) = 0;
};

}  // namespace platform::store
