#pragma once
// The channel banner laid over the player at each zap (and on Return): the channel's number,
// logo and name, and what is on now and next with its times and how far it has got, in the
// player's bar style. Above it at the right, the digits of a number being typed, large.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace platform {
class Image;
}
namespace platform::ui {
class ImageView;
class Label;
}  // namespace platform::ui

namespace app {

struct ChannelBannerContent {
    int number = 0;            // 0: none shown
    std::string name;
    std::shared_ptr<platform::Image> logo;
    std::string now;           // "18:00–19:00  News", empty without a guide
    std::string next;
    std::optional<double> progress;  // of the programme on now, 0…1
};

class ChannelBannerView : public platform::ui::View {
public:
    static constexpr double kHeight = 86;  // points

    explicit ChannelBannerView(const platform::ui::Rect& frame);
    std::string className() const override { return "ChannelBannerView"; }

    void setContent(const ChannelBannerContent& content);
    const ChannelBannerContent& content() const { return _content; }
    // "No channel 123" in place of a channel.
    void showMissingNumber(long number);
    void setLogo(std::shared_ptr<platform::Image> logo);
    void layoutSubviews() override;

    const std::shared_ptr<platform::ui::Label>& nameLabel() const { return _nameLabel; }
    const std::shared_ptr<platform::ui::Label>& nowLabel() const { return _nowLabel; }
    const std::shared_ptr<platform::ui::Label>& nextLabel() const { return _nextLabel; }
    const std::shared_ptr<platform::ui::Label>& numberLabel() const { return _numberLabel; }
    const std::shared_ptr<platform::ui::View>& progressFill() const { return _progressFill; }

private:
    ChannelBannerContent _content;
    std::shared_ptr<platform::ui::Label> _numberLabel;
    std::shared_ptr<platform::ui::ImageView> _logoView;
    std::shared_ptr<platform::ui::Label> _nameLabel;
    std::shared_ptr<platform::ui::Label> _nowLabel;
    std::shared_ptr<platform::ui::Label> _nextLabel;
    std::shared_ptr<platform::ui::View> _progressTrack;
    std::shared_ptr<platform::ui::View> _progressFill;
};

}  // namespace app
