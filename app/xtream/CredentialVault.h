#pragma once
// The passwords of the Xtream Codes accounts in use, for this run, in memory only; and the
// one place where a masked URL gets its password back, just before it is opened.
//
// A masked URL carries xtream::kMaskedPassword where the password goes: in the path after the
// user name (SERVER/live/USER/***/..., SERVER/timeshift/USER/***/..., also movie/ and series/,
// SERVER/USER/***/...) or as the query's password with its username
// (...?username=USER&password=***, in any order). complete() puts the password of the account
// of that server and user back, percent-encoded for where it goes; any other URL comes back as
// it is. The URL is under SERVER when it starts with SERVER + "/", scheme and host compared in
// any case (a server may carry a path); USER is compared percent-decoded.
//
// Any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace app::xtream {

class CredentialVault {
public:
    static CredentialVault& shared();

    // `server` as xtream::normalizedServer gives it.
    void setPassword(const std::string& server, const std::string& userName, const std::string& password);
    void forget(const std::string& server, const std::string& userName);
    std::optional<std::string> password(const std::string& server, const std::string& userName) const;

    std::string complete(const std::string& url) const;

private:
    mutable std::mutex _mutex;
    std::map<std::pair<std::string, std::string>, std::string> _passwords;
};

}  // namespace app::xtream
