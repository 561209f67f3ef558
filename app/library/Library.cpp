// Opening the library: what was found at the path, and what to do about it. The data calls
// are in LibraryData.cpp.

#include "app/library/Library.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/library/LibrarySchema.h"
#include "platform/foundation/ConsoleLog.h"

namespace app::library {

namespace fs = std::filesystem;
using platform::store::SqliteAccess;
using platform::store::SqliteDatabase;
using platform::store::SqliteErrorKind;

namespace {

const char* const kFileName = "library.sqlite3";
const char* const kReadOnlyNotice = "The library is read-only; changes will not be saved.";
const char* const kNewerNotice =
    "This library was written by a newer version of Doriva TV; changes will not be saved.";
const char* const kLockedNotice =
    "The library is in use by another copy of Doriva TV; changes will not be saved.";

// The files SQLite keeps beside a database; they belong to it and move with it.
const char* const kSideSuffixes[] = {"-wal", "-shm", "-journal"};

std::string couldNotOpenNotice(const std::string& reason) {
    return "The library could not be opened (" + reason + "); changes will not be saved.";
}

std::string localTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Renames without ever replacing `to`: 0, or the errno (EEXIST when `to` is taken).
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

fs::path withSuffix(const fs::path& file, const char* suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return ".";
}

}  // namespace

fs::path Library::defaultPath(std::optional<std::string> dataDirOverride) {
    if (dataDirOverride && !dataDirOverride->empty()) return fs::path(*dataDirOverride) / kFileName;
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return fs::path(data) / "doriva-tv" / kFileName;
    return fs::path(homeFolder()) / ".local" / "share" / "doriva-tv" / kFileName;
}

Library::Library(fs::path file, LibraryOpenOptions options) : _path(std::move(file)), _options(options) {}

std::unique_ptr<Library> Library::open(const fs::path& file, const LibraryOpenOptions& options) {
    std::unique_ptr<Library> library(new Library(file, options));
    library->openFile();
    if (!library->_notice.empty()) platform::consoleLog("Library: %s", library->_notice.c_str());
    return library;
}

void Library::openFile() {
    std::error_code error;
    if (_path.has_parent_path()) fs::create_directories(_path.parent_path(), error);
    bool existed = fs::exists(_path, error);

    // SQLite opens a write-protected file for reading when asked to read and write.
    if (!_db.open(_path.string(), existed ? SqliteAccess::ReadWrite : SqliteAccess::ReadWriteCreate)) {
        startInMemory(couldNotOpenNotice(_db.errorMessage()));
        return;
    }
    _db.setBusyTimeout(_options.busyTimeout);
    // Until the file is known to be ours and of a version we write, closing must not touch it.
    _db.setCheckpointOnClose(false);
    if (_db.isReadOnly()) {
        openReadOnly();
        return;
    }
    int64_t version = 0;
    switch (probe(version)) {
    case Probe::Ok:
        break;
    case Probe::Broken:
        startFresh();
        return;
    case Probe::Busy:
        startInMemory(kLockedNotice);
        return;
    case Probe::CannotRead:  // e.g. a folder that refuses the -shm file
        openReadOnly();
        return;
    case Probe::Failed:
        startInMemory(couldNotOpenNotice(_db.errorMessage()));
        return;
    }
    if (version > libraryVersion()) {
        openReadOnly();
        return;
    }
    // Only a migration takes the write lock: a copy of this version opens while another writes.
    if (!configure() || (version < libraryVersion() && !migrateLibrary(_db))) {
        switch (classify()) {
        case Probe::Busy:
            startInMemory(kLockedNotice);
            return;
        case Probe::CannotRead:
            openReadOnly();
            return;
        case Probe::Broken:
            startFresh();
            return;
        default:
            startInMemory(couldNotOpenNotice(_db.errorMessage()));
            return;
        }
    }
    _db.setCheckpointOnClose(true);
    _state = (existed && version > 0) ? LibraryOpenState::Ready : LibraryOpenState::Created;
}

void Library::openReadOnly() {
    if (!_db.open(_path.string(), SqliteAccess::ReadOnly)) {
        startInMemory(couldNotOpenNotice(_db.errorMessage()));
        return;
    }
    _db.setBusyTimeout(_options.busyTimeout);
    _db.setCheckpointOnClose(false);
    int64_t version = 0;
    Probe result = probe(version);
    if (result == Probe::CannotRead) {
        // A WAL file in a folder we cannot write: readable only as an unchanging file.
        if (!_db.open(_path.string(), SqliteAccess::ReadOnlyImmutable)) {
            startInMemory(couldNotOpenNotice(_db.errorMessage()));
            return;
        }
        _db.setCheckpointOnClose(false);
        result = probe(version);
    }
    switch (result) {
    case Probe::Ok:
        finishReadOnly(version);
        return;
    case Probe::Broken:
        startFresh();
        return;
    case Probe::Busy:
        startInMemory(kLockedNotice);
        return;
    default:
        startInMemory(couldNotOpenNotice(_db.errorMessage()));
        return;
    }
}

void Library::finishReadOnly(int64_t version) {
    _readOnly = true;
    _db.exec("PRAGMA foreign_keys = ON");
    if (version > libraryVersion()) {
        // Read as it is: later versions add to the tables, and our reads name their columns.
        _state = LibraryOpenState::ReadOnlyNewer;
        _notice = kNewerNotice;
        return;
    }
    _state = LibraryOpenState::ReadOnly;
    _notice = kReadOnlyNotice;
    if (version < libraryVersion()) {
        // An older file we may not migrate: read a migrated copy of it instead.
        SqliteDatabase copy;
        if (copy.open(":memory:", SqliteAccess::ReadWriteCreate) && _db.copyTo(copy) && migrateLibrary(copy)) {
            _db = std::move(copy);
            _db.exec("PRAGMA foreign_keys = ON");
        } else {
            platform::consoleLog("Library: could not read the older library: %s", copy.errorMessage().c_str());
        }
    }
}

Library::Probe Library::probe(int64_t& version) {
    auto userVersion = _db.queryInt64("PRAGMA user_version");
    if (!userVersion) return classify();
    auto check = _db.queryText("PRAGMA quick_check");
    if (!check) return classify();
    if (*check != "ok") {
        platform::consoleLog("Library: the check found: %s", check->c_str());
        return Probe::Broken;
    }
    if (*userVersion == 0) {
        // Version 0 with tables is some other program's database, not a library of ours.
        auto objects = _db.queryInt64("SELECT count(*) FROM sqlite_master");
        if (!objects) return classify();
        if (*objects > 0) return Probe::Broken;
    }
    version = *userVersion;
    return Probe::Ok;
}

Library::Probe Library::classify() const {
    switch (_db.errorKind()) {
    case SqliteErrorKind::NotADatabase:
    case SqliteErrorKind::Corrupt:
        return Probe::Broken;
    case SqliteErrorKind::Busy:
        return Probe::Busy;
    case SqliteErrorKind::ReadOnly:
    case SqliteErrorKind::CannotOpen:
        return Probe::CannotRead;
    default:
        return Probe::Failed;
    }
}

bool Library::configure() {
    // FULL: a commit is on disk, WAL included, before the call returns; the user's changes
    // are few and small, the channel lists one fsync each.
    return _db.exec("PRAGMA journal_mode = WAL") && _db.exec("PRAGMA synchronous = FULL") &&
           _db.exec("PRAGMA foreign_keys = ON");
}

bool Library::setAside(std::string& movedName) {
    _db.close();
    std::string base = _path.filename().string() + ".broken-" + localTimeStamp();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        fs::path target = _path.parent_path() / name;
        int error = renameNoReplace(_path, target);
        if (error == EEXIST) continue;
        if (error != 0) {
            platform::consoleLog("Library: could not move %s aside: %s", _path.c_str(), std::strerror(error));
            return false;
        }
        // The old -wal must never meet the new file: SQLite would replay it into it.
        for (const char* suffix : kSideSuffixes) {
            fs::path side = withSuffix(_path, suffix);
            std::error_code exists;
            if (!fs::exists(side, exists)) continue;
            error = renameNoReplace(side, withSuffix(target, suffix));
            if (error != 0) {
                platform::consoleLog("Library: could not move %s aside: %s", side.c_str(), std::strerror(error));
                renameNoReplace(target, _path);
                return false;
            }
        }
        movedName = name;
        return true;
    }
    return false;
}

void Library::startFresh() {
    std::string movedName;
    if (!setAside(movedName)) {
        startInMemory("Your library could not be read and could not be set aside; changes will not be saved.");
        return;
    }
    _readOnly = false;
    if (!_db.open(_path.string(), SqliteAccess::ReadWriteCreate) || !_db.setBusyTimeout(_options.busyTimeout) ||
        !configure() || !migrateLibrary(_db)) {
        startInMemory("Your library could not be read and was set aside as " + movedName +
                     "; a new one could not be started (" + _db.errorMessage() + "), so changes will not be saved.");
        return;
    }
    _state = LibraryOpenState::Recovered;
    _notice = "Your library could not be read and was set aside as " + movedName + "; a new one was started.";
}

std::unique_ptr<Library> Library::openInMemory() {
    std::unique_ptr<Library> library(new Library(":memory:", LibraryOpenOptions{}));
    library->startInMemory(std::string());
    library->_state = LibraryOpenState::Created;
    return library;
}

void Library::startInMemory(const std::string& notice) {
    _readOnly = false;
    _state = LibraryOpenState::Unavailable;
    _notice = notice;
    if (!_db.open(":memory:", SqliteAccess::ReadWriteCreate) || !configure() || !migrateLibrary(_db))
        platform::consoleLog("Library: could not start an in-memory library: %s", _db.errorMessage().c_str());
}

}  // namespace app::library
