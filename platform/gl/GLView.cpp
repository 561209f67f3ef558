/*
 * Builds a GL view from its frame; the drawable starts without storage.
 */
#include "platform/gl/GLView.h"

namespace platform::gl {

GLView::GLView(const ui::Rect& frame) : ui::View(frame) {}

}  // namespace platform::gl
