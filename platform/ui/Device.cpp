/*
 * Keeps one device object for the process, answering Pad unless an idiom was set.
 */
#include "platform/ui/Device.h"

namespace platform::ui {

Device& Device::currentDevice() {
    static Device device;
    return device;
}

UserInterfaceIdiom Device::userInterfaceIdiom() const { return _idiom.value_or(UserInterfaceIdiom::Pad); }

}  // namespace platform::ui
