#pragma once
// The window's root view controller: its view becomes the window's root view, and it hears
// viewWillAppear / viewDidAppear (the controller it replaces hears the disappearing pair).
// The window keeps the controller alive until it is replaced or cleared with nullptr.
// Main thread only.

#include <memory>

namespace platform::ui {

class ViewController;
class Window;

void setRootViewController(Window& window, std::shared_ptr<ViewController> controller);
// The controller set for this window whose view is still the window's root view, or nullptr.
std::shared_ptr<ViewController> rootViewController(const Window& window);

}  // namespace platform::ui
