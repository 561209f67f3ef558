/*
 * Turns packed RGB pixels and attached JPEG pictures into platform images on request, with nullptr
 * for a frame that holds no bytes.
 */
#include "qvplayer/QvMovieFrame.h"

#include "platform/ui/Image.h"

namespace qvplayer {

std::shared_ptr<platform::Image> QvVideoFrameRGB::asImage() const {
    if (!_rgb || _rgb->length() == 0) return nullptr;
    // _linesize gives the row stride separately from the width.
    return platform::Image::fromRGB24(_rgb->bytes(), _rgb->length(), width(), height(), _linesize);
}

std::shared_ptr<platform::Image> QvArtworkFrame::asImage() const {
    if (!_picture || _picture->length() == 0) return nullptr;
    return platform::Image::fromJPEG(_picture->bytes(), _picture->length());
}

}  // namespace qvplayer
