/*
 * Shows a channel's number, logo, texts and progress in one strip. The constructor makes the parts
 * with placeholder frames; setContent() keeps a copy of the content, fills the parts and asks for
 * a layout. layoutSubviews() then works out the real positions from that kept copy, because the
 * logo's presence moves the texts and the progress sets the width of the fill.
 */
#include "app/ChannelBannerView.h"

#include <algorithm>

#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"

namespace app {

using namespace platform::ui;

namespace {

constexpr double kPadding = 8;       // points
constexpr double kNumberWidth = 56;  // points
constexpr double kLogoSide = 48;     // points

// Text keeps the given size instead of shrinking to fit, so the rows look alike for short and long
// names. The frame is a placeholder until the first layout.
std::shared_ptr<Label> bannerLabel(double size, bool bold) {
    auto label = std::make_shared<Label>(Rect(0, 0, 10, 10));
    label->setBackgroundColor(Color::clear());
    label->setOpaque(false);
    label->setTextColor(Color::whiteColor());
    label->setFont(bold ? Font::boldSystemFont(size) : Font::systemFont(size));
    label->setAdjustsFontSizeToFitWidth(false);
    return label;
}

}  // namespace

ChannelBannerView::ChannelBannerView(const Rect& frame) : View(frame) {
    // The bars' look: translucent dark, rounded, a thin dark-grey border.
    setBackgroundColor(Color::white(0, 0.55));
    setOpaque(false);
    layer()->setCornerRadius(5);
    layer()->setBorderWidth(1);
    layer()->setBorderColor(Color::darkGray());
    // Lets touches pass to the player underneath.
    setUserInteractionEnabled(false);

    _numberLabel = bannerLabel(24, true);
    _numberLabel->setTextAlignment(TextAlignment::Center);
    _logoView = std::make_shared<ImageView>(Rect(0, 0, kLogoSide, kLogoSide));
    _logoView->setContentMode(ContentMode::AspectFit);
    _nameLabel = bannerLabel(18, true);
    _nowLabel = bannerLabel(14, false);
    _nextLabel = bannerLabel(12, false);
    _nextLabel->setTextColor(Color::lightGray());
    _progressTrack = std::make_shared<View>(Rect(0, 0, 10, 4));
    _progressTrack->setBackgroundColor(Color::white(1, 0.25));
    _progressFill = std::make_shared<View>(Rect(0, 0, 0, 4));
    _progressFill->setBackgroundColor(Color::whiteColor());
    // Being inside the track, the fill is hidden along with it and is placed relative to the
    // track's left edge.
    _progressTrack->addSubview(_progressFill);
    for (const std::shared_ptr<View>& part : std::initializer_list<std::shared_ptr<View>>{
             _numberLabel, _logoView, _nameLabel, _nowLabel, _nextLabel, _progressTrack}) {
        addSubview(part);
    }
    // Starts out blank, with the track hidden.
    setContent({});
}

void ChannelBannerView::setContent(const ChannelBannerContent& content) {
    _content = content;
    // Zero or less leaves the label empty, but its column keeps its width, so the name does not
    // shift.
    _numberLabel->setText(content.number > 0 ? std::to_string(content.number) : std::string());
    _logoView->setImage(content.logo);
    _nameLabel->setText(content.name);
    _nowLabel->setText(content.now);
    _nextLabel->setText(content.next.empty() ? std::string() : "Next: " + content.next);
    // No progress hides the track, while a progress of 0 shows it empty.
    _progressTrack->setHidden(!content.progress);
    setNeedsLayout();
}

void ChannelBannerView::showMissingNumber(long number) {
    // Starting from default content also clears the previous channel's logo, programmes and
    // progress.
    ChannelBannerContent missing;
    missing.name = "No channel " + std::to_string(number);
    setContent(missing);
}

void ChannelBannerView::setLogo(std::shared_ptr<platform::Image> logo) {
    _content.logo = logo;
    _logoView->setImage(std::move(logo));
}

// Runs from left to right, with x as the next free position. In a banner 400 points wide the
// number starts at 8 and the logo at 72, so the texts start at 128 and are 264 wide; without a
// logo they start at 72 and are 320 wide.
void ChannelBannerView::layoutSubviews() {
    const Rect area = bounds();
    double x = kPadding;
    _numberLabel->setFrame(Rect(x, (area.height() - 30) / 2, kNumberWidth, 30));
    x += kNumberWidth + kPadding;
    _logoView->setHidden(!_content.logo);
    if (_content.logo) {
        _logoView->setFrame(Rect(x, (area.height() - kLogoSide) / 2, kLogoSide, kLogoSide));
        x += kLogoSide + kPadding;
    }
    // A banner too narrow for the columns gives width 0 rather than a negative one.
    const double width = std::max(0.0, area.width() - x - kPadding);
    _nameLabel->setFrame(Rect(x, 6, width, 24));
    _nowLabel->setFrame(Rect(x, 32, width, 20));
    _nextLabel->setFrame(Rect(x, 52, width, 18));
    _progressTrack->setFrame(Rect(x, area.height() - 10, width, 4));
    // Keeps the fill within the track: 0.25 of 264 points fills 66, and 1.2 counts as 1.
    const double done = std::clamp(_content.progress.value_or(0.0), 0.0, 1.0);
    _progressFill->setFrame(Rect(0, 0, width * done, 4));
}

}  // namespace app
