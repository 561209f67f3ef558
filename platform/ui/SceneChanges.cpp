/*
 * Keeps one flag that starts set, so the first take asks for a composite; repeated marks merge.
 */
#include "platform/ui/SceneChanges.h"

namespace platform::ui {
namespace {
bool needsComposite = true;  // main thread only
}

void setNeedsComposite() { needsComposite = true; }

bool takeNeedsComposite() {
    const bool needed = needsComposite;
    needsComposite = false;
    return needed;
}

}  // namespace platform::ui
