#include "platform/foundation/ApplicationNotifications.h"

namespace platform {

const char* const ApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
const char* const ApplicationDidReceiveMemoryWarningNotification = "ApplicationDidReceiveMemoryWarningNotification";
const char* const ApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
const char* const ApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";

}  // namespace platform
