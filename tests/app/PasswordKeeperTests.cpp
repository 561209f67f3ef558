/*
 * Drives PasswordKeeper through the places a password can end up: a secret store, a private file,
 * or only the memory of the running session. Each test builds keepers over one temporary file and
 * a fake store, and a new keeper after newRun() stands for the next start of the program. What a
 * keeper keeps or finds also lands in CredentialVault::shared(), which outlives every keeper, so
 * tests must clear it before they can tell a stored password from a remembered one. The last test
 * uses a vault of its own and checks how it fills the *** in masked URLs, for path and query forms
 * alike.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/xtream/CredentialVault.h"
#include "app/xtream/PasswordKeeper.h"
#include "platform/store/SecretStore.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using app::xtream::AccountKey;
using app::xtream::CredentialVault;
using app::xtream::PasswordKeeper;
using app::xtream::PasswordPlace;
using platform::store::SecretStore;

// What a fake secret store holds; shared so that the test sees it after the keeper owns the store.
struct FakeSecrets {
    // Keyed by the whole attribute set, so storing again under equal attributes replaces the
    // entry, and a lookup must give exactly the attributes that were stored.
    std::map<SecretStore::Attributes, std::pair<std::string, std::string>> items;  // -> label, secret
    // While set, store and clear report false and lookup finds nothing, though the items stay in
    // the map.
    bool failing = false;
    // Counted by the factory in PasswordKeeperTest::keeper(), not by the store itself, so it tells
    // how often a keeper asked for a store.
    int opened = 0;
};

class FakeSecretStore : public SecretStore {
public:
    explicit FakeSecretStore(std::shared_ptr<FakeSecrets> secrets) : _secrets(std::move(secrets)) {}
    bool store(const std::string& label, const Attributes& attributes, const std::string& secret) override {
        if (_secrets->failing) return false;
        _secrets->items[attributes] = {label, secret};
        return true;
    }
    std::optional<std::string> lookup(const Attributes& attributes) override {
        const auto found = _secrets->items.find(attributes);
        // A failing store and a missing entry give the same nullopt, so the caller cannot tell one
        // from the other.
        if (_secrets->failing || found == _secrets->items.end()) return std::nullopt;
        return found->second.second;
    }
    bool clear(const Attributes& attributes) override {
        if (_secrets->failing) return false;
        // Erasing attributes that are not there still counts as success; only a failing store
        // reports false.
        _secrets->items.erase(attributes);
        return true;
    }

private:
    std::shared_ptr<FakeSecrets> _secrets;
};

// A file that cannot be opened reads as an empty string, so a check that some text is absent also
// holds when the file is gone.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PasswordKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/doriva-passwords-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        _file = _dir / "passwords";
    }
    void TearDown() override {
        // The vault is shared by the whole process; a password left in it would let find() succeed
        // in a later test without any store or file.
        CredentialVault::shared().forget(_bob.server, _bob.userName);
        CredentialVault::shared().forget(_carol.server, _carol.userName);
        fs::remove_all(_dir);
    }

    // A keeper with the fake store (nullptr: a session without a secret store).
    std::unique_ptr<PasswordKeeper> keeper(std::shared_ptr<FakeSecrets> secrets) {
        // The lambda holds its own reference to the secrets, so they live as long as the keeper
        // may call it. Several keepers given the same secrets see the same items, which is how a
        // password passes from one run to the next.
        return std::make_unique<PasswordKeeper>(_file, [secrets]() -> std::unique_ptr<SecretStore> {
            if (!secrets) return nullptr;
            ++secrets->opened;
            return std::make_unique<FakeSecretStore>(secrets);
        });
    }
    // What the next run finds: nothing in memory.
    void newRun() {
        CredentialVault::shared().forget(_bob.server, _bob.userName);
        CredentialVault::shared().forget(_carol.server, _carol.userName);
    }
    // Returns the file type along with the permissions, so callers mask with 07777 to compare
    // permissions alone. If stat fails, the expectation reports it and the zeroed status gives 0.
    mode_t fileMode() {
        struct stat status {};
        EXPECT_EQ(stat(_file.c_str(), &status), 0);
        return status.st_mode;
    }

    fs::path _dir;
    fs::path _file;
    // The number is the provider: it becomes the "provider" attribute in the secret store, beside
    // the server and the user name.
    const AccountKey _bob{7, "http://tv.example:8080", "bob"};
    const AccountKey _carol{8, "http://other.example", "carol"};
};

TEST_F(PasswordKeeperTest, SecretStoreKeepsFindsAndForgets) {
    auto secrets = std::make_shared<FakeSecrets>();
    {
        auto keeping = keeper(secrets);
        EXPECT_TRUE(keeping->hasSecretStore());
        // The last argument says whether the user allows the password in the file. It matters only
        // when no secret store takes the password.
        EXPECT_EQ(keeping->keep(_bob, "hunter2", false), PasswordPlace::SecretStore);
        EXPECT_EQ(CredentialVault::shared().password(_bob.server, "bob"), "hunter2");
    }
    // Built by hand rather than taken from the keeper: a change to these names or values would
    // leave passwords that are already stored impossible to find.
    const SecretStore::Attributes attributes{{"provider", "7"}, {"server", "http://tv.example:8080"}, {"user", "bob"}};
    ASSERT_EQ(secrets->items.count(attributes), 1u);
    EXPECT_EQ(secrets->items[attributes].first, "Doriva TV: bob at http://tv.example:8080");
    EXPECT_EQ(secrets->items[attributes].second, "hunter2");
    EXPECT_FALSE(fs::exists(_file));
    // With a store, the tick for the file writes nothing in the clear.
    EXPECT_EQ(keeper(secrets)->keep(_bob, "hunter2", true), PasswordPlace::SecretStore);
    EXPECT_FALSE(fs::exists(_file));

    newRun();
    auto finding = keeper(secrets);
    // newRun() emptied the vault, so this answer can only come from the secret store. The next
    // line checks that finding also puts the password back in the vault.
    EXPECT_EQ(finding->find(_bob), "hunter2");
    EXPECT_EQ(CredentialVault::shared().password(_bob.server, "bob"), "hunter2");
    EXPECT_EQ(finding->find(_carol), std::nullopt);
    finding->forget(_bob);
    EXPECT_TRUE(secrets->items.empty());
    // Must be empty in both places: had forget() cleared only the store, the vault would still
    // answer here.
    EXPECT_EQ(finding->find(_bob), std::nullopt);
    EXPECT_EQ(CredentialVault::shared().password(_bob.server, "bob"), std::nullopt);
    EXPECT_TRUE(finding->hasSecretStore());
    // The three keepers are the one in the inner block, the temporary one that keeps with the tick
    // set, and `finding`. Calling hasSecretStore(), keep() and find() on one of them opens nothing
    // more.
    EXPECT_EQ(secrets->opened, 3) << "one store per keeper, asked once";
}

TEST_F(PasswordKeeperTest, WithoutSecretStoreThePasswordLastsTheSession) {
    auto keeping = keeper(nullptr);
    EXPECT_FALSE(keeping->hasSecretStore());
    EXPECT_EQ(keeping->keep(_bob, "hunter2", false), PasswordPlace::Session);
    // Neither a store nor the file holds the password, so it comes from memory, and it is gone
    // once newRun() has cleared the vault.
    EXPECT_EQ(keeping->find(_bob), "hunter2");
    EXPECT_FALSE(fs::exists(_file));
    newRun();
    EXPECT_EQ(keeper(nullptr)->find(_bob), std::nullopt);

    // A store that refuses leaves it to the session (or the file) too.
    auto secrets = std::make_shared<FakeSecrets>();
    secrets->failing = true;
    EXPECT_EQ(keeper(secrets)->keep(_bob, "hunter2", false), PasswordPlace::Session);
    // With the file allowed, the refusing store falls back to the file instead of the session.
    EXPECT_EQ(keeper(secrets)->keep(_bob, "hunter2", true), PasswordPlace::File);
}

TEST_F(PasswordKeeperTest, FileOnlyTheUserReads) {
    // Whatever the umask, the file is created private.
    const mode_t oldMask = umask(0);
    auto keeping = keeper(nullptr);
    EXPECT_EQ(keeping->keep(_bob, "hunter2", true), PasswordPlace::File);
    EXPECT_EQ(keeping->keep(_carol, "s3cret&x", true), PasswordPlace::File);
    // The umask belongs to the whole process, so it is put back as soon as both writes are done
    // and before any later file is made.
    umask(oldMask);
    EXPECT_TRUE(S_ISREG(fileMode()));
    // 07777 drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear as well.
    EXPECT_EQ(fileMode() & 07777, 0600u);
    EXPECT_NE(readText(_file).find("\"hunter2\""), std::string::npos);
    for (const auto& entry : fs::directory_iterator(_dir)) EXPECT_EQ(entry.path(), _file) << "no temporary left";

    newRun();
    EXPECT_EQ(keeper(nullptr)->find(_bob), "hunter2");
    EXPECT_EQ(keeper(nullptr)->find(_carol), "s3cret&x");
    // Another server or user under the same provider is another account.
    EXPECT_EQ(keeper(nullptr)->find({7, "http://tv.example:8080", "bobby"}), std::nullopt);

    // No longer wanted in the file: rewritten without it, still private, the others kept.
    EXPECT_EQ(keeping->keep(_bob, "hunter3", false), PasswordPlace::Session);
    // The shared start "hunter" covers both the old password hunter2 and the new hunter3: neither
    // may remain in the file.
    EXPECT_EQ(readText(_file).find("hunter"), std::string::npos);
    EXPECT_EQ(fileMode() & 07777, 0600u);
    newRun();
    EXPECT_EQ(keeper(nullptr)->find(_bob), std::nullopt);
    EXPECT_EQ(keeper(nullptr)->find(_carol), "s3cret&x");

    keeping->forget(_carol);
    // Holds whether the file stays without this entry or is removed with its last one.
    EXPECT_EQ(readText(_file).find("s3cret"), std::string::npos);
    EXPECT_EQ(keeper(nullptr)->find(_carol), std::nullopt);
}

TEST_F(PasswordKeeperTest, FileOthersMayReadIsNotRead) {
    {
        std::ofstream out(_file);
        // The entry names the same provider, server and user as _bob, so the file's mode is what
        // keeps find() from using it.
        out << R"({"7": {"server": "http://tv.example:8080", "user": "bob", "password": "hunter2"}})";
    }
    fs::permissions(_file, fs::perms(0644));
    // Has to exist before find() runs, since the warning is written during that call.
    doriva::test::ConsoleCapture log;
    EXPECT_EQ(keeper(nullptr)->find(_bob), std::nullopt);
    const auto warnings = log.lines();
    ASSERT_EQ(warnings.size(), 1u);
    // The warning gives the mode in octal, so the user sees what is wrong, but must not repeat the
    // password from the file.
    EXPECT_NE(warnings[0].find("644"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("hunter2"), std::string::npos);

    // Kept again: the file is replaced by a private one, never widened.
    EXPECT_EQ(keeper(nullptr)->keep(_bob, "hunter2", true), PasswordPlace::File);
    EXPECT_EQ(fileMode() & 07777, 0600u);
    newRun();
    EXPECT_EQ(keeper(nullptr)->find(_bob), "hunter2");
}

struct CompletionCase {
    const char* url;
    const char* expected;
};

// Each row completes one URL against three known accounts. A URL that fits no account, or has
// nothing to fill in, must come back unchanged, byte for byte.
TEST(CredentialVault, CompletesMaskedUrlsOfKnownAccountsOnly) {
    CredentialVault vault;
    // Each character tests an encoding rule. In a path segment the slash would split the segment,
    // so p@ss/w&rd becomes p@ss%2Fw&rd; in a query value the ampersand would end the value, so it
    // becomes p@ss/w%26rd.
    vault.setPassword("http://tv.example:8080", "bob", "p@ss/w&rd");
    // The trailing slash names the same server as the line above, and the space in the user name
    // has to match %20 in a URL.
    vault.setPassword("http://tv.example:8080/", "al ice", "pw");
    vault.setPassword("https://xc.example/panel", "bob", "other");
    const CompletionCase cases[] = {
        // path forms, the password encoded for a path segment
        {"http://tv.example:8080/live/bob/***/1.ts", "http://tv.example:8080/live/bob/p@ss%2Fw&rd/1.ts"},
        {"http://tv.example:8080/timeshift/bob/***/120/2024-05-01:20-00/7.ts",
         "http://tv.example:8080/timeshift/bob/p@ss%2Fw&rd/120/2024-05-01:20-00/7.ts"},
        {"http://tv.example:8080/bob/***/7", "http://tv.example:8080/bob/p@ss%2Fw&rd/7"},
        {"HTTP://TV.Example:8080/live/bob/***/1.ts", "HTTP://TV.Example:8080/live/bob/p@ss%2Fw&rd/1.ts"},
        {"http://tv.example:8080/live/al%20ice/***/1.m3u8", "http://tv.example:8080/live/al%20ice/pw/1.m3u8"},
        // query forms, encoded for a query value
        {"http://tv.example:8080/xmltv.php?username=bob&password=***",
         "http://tv.example:8080/xmltv.php?username=bob&password=p@ss/w%26rd"},
        {"http://tv.example:8080/player_api.php?password=***&action=x&username=al%20ice#top",
         "http://tv.example:8080/player_api.php?password=pw&action=x&username=al%20ice#top"},
        // a server with a path: only under it
        {"https://xc.example/panel/live/bob/***/1.ts", "https://xc.example/panel/live/bob/other/1.ts"},
        {"https://xc.example/live/bob/***/1.ts", "https://xc.example/live/bob/***/1.ts"},
        // untouched: other server, port, user; nothing masked; nothing after the password
        {"http://tv.example:8081/live/bob/***/1.ts", "http://tv.example:8081/live/bob/***/1.ts"},
        {"http://tv.example:80801/live/bob/***/1.ts", "http://tv.example:80801/live/bob/***/1.ts"},
        {"http://tv.example:8080/live/carol/***/1.ts", "http://tv.example:8080/live/carol/***/1.ts"},
        {"http://tv.example:8080/xmltv.php?username=carol&password=***",
         "http://tv.example:8080/xmltv.php?username=carol&password=***"},
        {"http://tv.example:8080/live/bob/real/1.ts", "http://tv.example:8080/live/bob/real/1.ts"},
        {"http://tv.example:8080/live/bob/***", "http://tv.example:8080/live/bob/***"},
        {"http://tv.example:8080/xmltv.php?password=***", "http://tv.example:8080/xmltv.php?password=***"},
        {"file:///live/bob/***/1.ts", "file:///live/bob/***/1.ts"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        // The 80801 row begins with the full text of a known server, so comparing plain prefixes
        // would wrongly complete it; the port has to match as a whole.
        EXPECT_EQ(vault.complete(row.url), row.expected);
    }
    EXPECT_EQ(vault.password("HTTP://TV.EXAMPLE:8080/", "bob"), "p@ss/w&rd");
    vault.forget("http://tv.example:8080", "bob");
    EXPECT_EQ(vault.complete("http://tv.example:8080/live/bob/***/1.ts"), "http://tv.example:8080/live/bob/***/1.ts");
}

}  // namespace
