#include "platform/ui/WindowRoot.h"

#include <map>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

std::map<const Window*, std::shared_ptr<ViewController>>& rootControllers() {
    static std::map<const Window*, std::shared_ptr<ViewController>> controllers;
    return controllers;
}

}  // namespace

std::shared_ptr<ViewController> rootViewController(const Window& window) {
    auto& controllers = rootControllers();
    auto found = controllers.find(&window);
    if (found == controllers.end()) return nullptr;
    // An entry whose view is no longer the root belongs to a closed window at this address,
    // or the root view was replaced behind our back.
    const auto& controller = found->second;
    if (!controller->isViewLoaded() || window.rootView() != controller->view()) return nullptr;
    return controller;
}

void setRootViewController(Window& window, std::shared_ptr<ViewController> controller) {
    auto old = rootViewController(window);
    if (old == controller) return;
    auto& controllers = rootControllers();
    // Loading comes before anything disappears: viewDidLoad may still build the screen.
    std::shared_ptr<View> view = controller ? controller->view() : nullptr;
    if (old) old->beginAppearanceTransition(false, false);
    if (controller) {
        controller->beginAppearanceTransition(true, false);
        controllers[&window] = controller;
        window.setRootView(view);
    } else {
        controllers.erase(&window);
        window.setRootView(nullptr);
    }
    // The controller that goes away hears first and last.
    if (controller) controller->endAppearanceTransition();
    if (old) old->endAppearanceTransition();
}

}  // namespace platform::ui
