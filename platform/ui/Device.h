#pragma once
// The device the application runs on. A desktop window is neither a phone nor a tablet: its
// user-interface idiom is Unspecified, which screens treat as they treat a device that cannot
// tell. Tests and the test driver can make it answer as a phone or a tablet.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ui {

// Values as the platform has always numbered them.
enum class UserInterfaceIdiom : int32_t {
    Unspecified = -1,
    Phone = 0,
    Pad = 1,
};

class Device {
public:
    static Device& currentDevice();

    UserInterfaceIdiom userInterfaceIdiom() const;
    // std::nullopt puts the desktop's answer back.
    void setUserInterfaceIdiom(std::optional<UserInterfaceIdiom> idiom) { _idiom = idiom; }

    std::string systemName() const { return "Linux"; }

private:
    Device() = default;
    std::optional<UserInterfaceIdiom> _idiom;
};

}  // namespace platform::ui
