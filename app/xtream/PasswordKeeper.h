#pragma once
// Where the password of an Xtream Codes account is kept between runs, never in the library:
//   - in the desktop's secret store (the Secret Service) when the session has one;
//   - otherwise for this run only (CredentialVault), asked for again at the next start;
//   - unless the user asked for a file only they can read: `passwords` beside the library,
//     mode 0600, written whole and renamed into place (a kill leaves the old or the new file).
//     JSON: {"<providerId>": {"server": ..., "user": ..., "password": ...}}. A file that others
//     may read (or that is not the user's) is not read: a warning is logged, never the password.
// In the secret store an account's attributes are {"provider", "server", "user"}, its label
// "Doriva TV: USER at SERVER".
// Every password found or kept is also put in the CredentialVault, so that URLs open.
//
// The secret store is a blocking D-Bus call: call from a background thread. Any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::store {
class SecretStore;
}

namespace app::xtream {

struct AccountKey {
    int64_t providerId = 0;
    std::string server;    // normalised
    std::string userName;
};

enum class PasswordPlace { SecretStore, Session, File };

class PasswordKeeper {
public:
    // `file`: the passwords file (beside the library). `openStore` gives the secret store or
    // nullptr when there is none; by default platform::store::SecretStore::open.
    PasswordKeeper(std::filesystem::path file,
                   std::function<std::unique_ptr<platform::store::SecretStore>()> openStore = {});
    ~PasswordKeeper();

    // The application's keeper (set by main and the tests; nullptr before).
    static std::shared_ptr<PasswordKeeper> shared();
    static void setShared(std::shared_ptr<PasswordKeeper> keeper);

    // Keeps the password: in this run's vault always, in the secret store when there is one,
    // else in the file when `rememberInFile` (the user asked for it); a password the store took,
    // or one not to be remembered, is removed from the file. Gives the place it went: the
    // secret store, else the file, else the session.
    PasswordPlace keep(const AccountKey& key, const std::string& password, bool rememberInFile);
    // This run's, else the secret store's, else the file's; nothing when none has it.
    std::optional<std::string> find(const AccountKey& key);
    // From every place (the provider was deleted).
    void forget(const AccountKey& key);
    // Whether a secret store answered (asked once).
    bool hasSecretStore();

private:
    platform::store::SecretStore* store();

    std::filesystem::path _file;
    std::function<std::unique_ptr<platform::store::SecretStore>()> _openStore;
    std::mutex _mutex;
    bool _storeAsked = false;
    std::unique_ptr<platform::store::SecretStore> _store;
};

}  // namespace app::xtream
