#pragma once
// The device the application runs on. A desktop answers the tablet idiom: it has a large
// screen and the processor to deinterlace, and a device that cannot tell counts as a phone,
// which would switch deinterlacing off and leave combing on interlaced broadcasts. Tests and
// the test driver can make it answer as a phone or as a device that cannot tell.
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
    // std::nullopt puts the desktop's answer (Pad) back.
    void setUserInterfaceIdiom(std::optional<UserInterfaceIdiom> idiom) { _idiom = idiom; }

    std::string systemName() const { return "Linux"; }

private:
    Device() = default;
    std::optional<UserInterfaceIdiom> _idiom;
};

}  // namespace platform::ui
