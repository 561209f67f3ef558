#pragma once
// Names of the application's life-cycle notifications, posted on the main thread through
// NotificationCenter::defaultCenter() by the application object.

namespace platform {

// The window was minimised, or the system asks the application to go to the background.
extern const char* const ApplicationWillResignActiveNotification;
// Memory is short (SIGUSR1, the kernel's memory pressure, or the system's low-memory event).
extern const char* const ApplicationDidReceiveMemoryWarningNotification;
// The application went to the background (minimised) and came back: sound stops meanwhile.
extern const char* const ApplicationDidEnterBackgroundNotification;
extern const char* const ApplicationWillEnterForegroundNotification;

}  // namespace platform
