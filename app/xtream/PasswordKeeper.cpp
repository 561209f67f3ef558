/*
 * Keeps account passwords between runs, in the desktop's secret store or else in a private JSON
 * file, with the in-memory vault in front of both. Keeping and forgetting change the vault first;
 * finding asks the vault, then the store, then the file, and puts what it finds into the vault so
 * that the next lookup ends there. The keeper's mutex covers the store, which is opened at first
 * use, and the file's whole cycle of read, change and write. The file helpers log their trouble
 * and answer with an empty object, nothing or false.
 */
#include "app/xtream/PasswordKeeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "app/xtream/CredentialVault.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/store/SecretStore.h"

using platform::consoleLog;
using platform::store::SecretStore;

namespace app::xtream {
namespace {

// Built at first use, so it is ready whatever the order in which other static objects are set up.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// To be touched with sharedMutex() held, as the pointer itself may be replaced by another thread.
std::shared_ptr<PasswordKeeper>& sharedKeeper() {
    static std::shared_ptr<PasswordKeeper> keeper;
    return keeper;
}

// Storing, looking up and clearing share this one set. A changed name or spelling here would no
// longer match the entries earlier runs have stored.
SecretStore::Attributes attributesOf(const AccountKey& key) {
    return {{"provider", std::to_string(key.providerId)}, {"server", key.server}, {"user", key.userName}};
}

std::string labelOf(const AccountKey& key) { return "Doriva TV: " + key.userName + " at " + key.server; }

// Closes its descriptor on every way out of a function. It cannot be copied, or two owners would
// close the same number.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }
    // Closes now, for the error close reports (a delayed write failing).
    bool close() {
        // The member is cleared before the call, so the destructor does not close the number
        // again: by then another thread may have been given it.
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

// --- the passwords file: {"<providerId>": {"server": ..., "user": ..., "password": ...}, ...}

// The file's entries; an empty object when there is no file or it may not be trusted. A file
// that others may read, or that is not this user's, is not read: its passwords may be known.
nlohmann::json readPasswords(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link as the file itself, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        // No file is the ordinary case before the first password is written, so it is not logged.
        if (errno != ENOENT) consoleLog("passwords file %s cannot be opened: %s", file.c_str(), std::strerror(errno));
        return nlohmann::json::object();
    }
    struct stat status {};
    // The open descriptor is examined, not the path, so the checks speak of the very file that is
    // read below.
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        consoleLog("passwords file %s is not a file; not read", file.c_str());
        return nlohmann::json::object();
    }
    // 077 covers all rights of group and others: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        consoleLog("warning: passwords file %s may be read by others (mode %03o); not read", file.c_str(),
                   static_cast<unsigned>(status.st_mode & 0777));
        return nlohmann::json::object();
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            consoleLog("passwords file %s cannot be read: %s", file.c_str(), std::strerror(errno));
            return nlohmann::json::object();
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    // Without exceptions a syntax error comes back as a discarded value. An empty file ends here
    // too, as it is not JSON.
    auto entries = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (entries.is_discarded() || !entries.is_object()) {
        consoleLog("passwords file %s is damaged; not read", file.c_str());
        return nlohmann::json::object();
    }
    return entries;
}

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. One
        // that takes none counts as a failure, which keeps the loop from running forever.
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += static_cast<size_t>(put);
    }
    return true;
}

std::string temporaryName(const std::filesystem::path& file) {
    // The generator is shared by all threads, hence the lock. The process id in the name keeps two
    // running processes apart.
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%016llx", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(random()));
    return file.string() + suffix;
}

// Written whole beside the file and renamed over it: a kill leaves the old file or the new one.
// Created 0600 (never wider, whatever the umask), so the password is never readable by others,
// not even for a moment.
bool writePasswords(const std::filesystem::path& file, const nlohmann::json& entries) {
    std::error_code ignored;
    // The error can be ignored: without the folder, the open below fails and its reason is logged.
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::string temporary;
    int rawFd = -1;
    for (int attempt = 0; attempt < 4 && rawFd < 0; ++attempt) {
        temporary = temporaryName(file);
        // The temporary file lies in the same folder, thus on the same file system, which the
        // rename needs to replace the old file in one step. O_EXCL makes an existing name fail
        // instead of being reused.
        rawFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // A taken name is worth another try with a new one, up to four in all; other errors would
        // come back again.
        if (rawFd < 0 && errno != EEXIST) break;
    }
    FileDescriptor fd(rawFd);
    if (fd.get() < 0) {
        consoleLog("passwords file %s cannot be written: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    const std::string text = entries.dump(2) + "\n";
    // The data must be on disk before the rename, or a power cut could leave the final name on a
    // file without its contents.
    bool written = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    // errno is saved at once because the calls that follow may change it; the first failure is the
    // one logged.
    int error = written ? 0 : errno;
    if (!fd.close() && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        consoleLog("passwords file %s cannot be written: %s", file.c_str(), std::strerror(error));
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself survives a power cut only once the folder is on disk.
    FileDescriptor folder(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here does not change the answer, since the new file is already in place.
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

std::optional<std::string> passwordInFile(const std::filesystem::path& file, const AccountKey& key) {
    const auto entries = readPasswords(file);
    // Entries are found by provider id alone, so a provider has at most one; server and user are
    // then compared below.
    const auto entry = entries.find(std::to_string(key.providerId));
    if (entry == entries.end() || !entry->is_object()) return std::nullopt;
    const auto server = entry->find("server");
    const auto user = entry->find("user");
    const auto password = entry->find("password");
    // A provider whose server or user changed since is another account.
    if (server == entry->end() || user == entry->end() || password == entry->end() || !server->is_string() ||
        !user->is_string() || !password->is_string() || *server != key.server || *user != key.userName) {
        return std::nullopt;
    }
    return password->get<std::string>();
}

// Replaces this provider's entry and carries over the others that were read. A file that cannot be
// read counts as empty, so the new one then holds this entry alone.
bool putInFile(const std::filesystem::path& file, const AccountKey& key, const std::string& password) {
    auto entries = readPasswords(file);
    entries[std::to_string(key.providerId)] = {{"server", key.server}, {"user", key.userName}, {"password", password}};
    return writePasswords(file, entries);
}

void removeFromFile(const std::filesystem::path& file, const AccountKey& key) {
    std::error_code missing;
    // Leaves early so that removing a password never creates a file; likewise nothing is written
    // when the provider had no entry.
    if (!std::filesystem::exists(file, missing)) return;
    auto entries = readPasswords(file);
    if (entries.erase(std::to_string(key.providerId)) == 0) return;
    writePasswords(file, entries);
}

}  // namespace

// The store is not opened here but at the first call that needs it, so building a keeper does not
// block.
PasswordKeeper::PasswordKeeper(std::filesystem::path file,
                               std::function<std::unique_ptr<platform::store::SecretStore>()> openStore)
    : _file(std::move(file)), _openStore(openStore ? std::move(openStore) : &SecretStore::open) {}

// Defined here because the header merely declares SecretStore, and the unique_ptr needs the whole
// type to delete it.
PasswordKeeper::~PasswordKeeper() = default;

// Gives a shared copy, so a keeper in use stays alive when setShared() replaces it.
std::shared_ptr<PasswordKeeper> PasswordKeeper::shared() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    return sharedKeeper();
}

void PasswordKeeper::setShared(std::shared_ptr<PasswordKeeper> keeper) {
    std::lock_guard<std::mutex> lock(sharedMutex());
    sharedKeeper() = std::move(keeper);
}

// The caller must hold _mutex. A separate flag records the asking, so the answer "no store" is
// remembered as well and not asked for again.
SecretStore* PasswordKeeper::store() {
    if (!_storeAsked) {
        _storeAsked = true;
        _store = _openStore();
    }
    return _store.get();
}

PasswordPlace PasswordKeeper::keep(const AccountKey& key, const std::string& password, bool rememberInFile) {
    // Done before the lock, so URLs can be completed even while another call waits on the store.
    CredentialVault::shared().setPassword(key.server, key.userName, password);
    std::lock_guard<std::mutex> lock(_mutex);
    bool inStore = false;
    if (auto* secrets = store()) inStore = secrets->store(labelOf(key), attributesOf(key), password);
    // The file is the user's fallback for a desktop without a secret store: a password the
    // store took is never also written in the clear.
    bool inFile = false;
    if (rememberInFile && !inStore) {
        inFile = putInFile(_file, key, password);
    } else {
        // Also drops a copy written earlier, for instance once a store has become available.
        removeFromFile(_file, key);
    }
    if (inStore) return PasswordPlace::SecretStore;
    // A file that could not be written gives Session: the password is then in the vault alone.
    return inFile ? PasswordPlace::File : PasswordPlace::Session;
}

std::optional<std::string> PasswordKeeper::find(const AccountKey& key) {
    auto& vault = CredentialVault::shared();
    // A password already known is returned without the keeper's lock, so it does not wait for
    // another thread's store call.
    if (auto password = vault.password(key.server, key.userName)) return password;
    std::lock_guard<std::mutex> lock(_mutex);
    std::optional<std::string> password;
    if (auto* secrets = store()) password = secrets->lookup(attributesOf(key));
    if (!password) password = passwordInFile(_file, key);
    if (password) vault.setPassword(key.server, key.userName, *password);
    return password;
}

void PasswordKeeper::forget(const AccountKey& key) {
    CredentialVault::shared().forget(key.server, key.userName);
    std::lock_guard<std::mutex> lock(_mutex);
    if (auto* secrets = store()) secrets->clear(attributesOf(key));
    removeFromFile(_file, key);
}

// The first call may open the store and so block like the others.
bool PasswordKeeper::hasSecretStore() {
    std::lock_guard<std::mutex> lock(_mutex);
    return store() != nullptr;
}

}  // namespace app::xtream
