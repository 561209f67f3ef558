#pragma once
// An error value: a domain (reverse-DNS text), a code within it, and the localized
// description that is shown to the user.

#include <string>

namespace platform {

struct Error {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
};

}  // namespace platform
