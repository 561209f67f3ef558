/*
 * Builds a table row from subviews created once in the constructor; later calls show, hide, resize
 * or recolour them. Changes of selection, highlight, selection style or cell colour go through
 * updateBackground, which resolves them into a single background. A change of accessory asks for a
 * new layout, because layoutSubviews first splits the width between content and accessory and
 * then, when there is a detail label, between text and detail.
 */
#include "platform/ui/TableViewCell.h"

#include <cairo.h>

#include <algorithm>

#include "platform/ui/Label.h"

namespace platform::ui {

namespace {

constexpr double kDetailShare = 0.45;   // of the content width, at most, for the detail text
constexpr double kSeparatorHeight = 1;  // points
const Color kCheckmarkColor = Color::rgba(0.20, 0.31, 0.52);
const Color kChevronColor = Color::white(0.5);
const Color kDetailColor = Color::rgba(0.22, 0.33, 0.53);
const Color kSeparatorColor = Color::white(0.88);
const Color kBlueSelection = Color::rgba(0.02, 0.45, 0.93);
const Color kGraySelection = Color::white(0.75);

// The mark at the right edge of a row.
class AccessoryView : public View {
public:
    std::string className() const override { return "TableViewCellAccessory"; }
    bool hasContent() const override { return _type != TableViewCellAccessoryType::None; }

    void setType(TableViewCellAccessoryType type) {
        if (_type == type) return;
        _type = type;
        setHidden(type == TableViewCellAccessoryType::None);
        setNeedsDisplay();
    }

    // Both marks are drawn around the centre, so they stay centred at any row height. The else
    // branch serves both disclosure types; None would land there too, but setType hides the view
    // for it.
    void draw(cairo_t* cairo) override {
        const double cx = bounds().midX(), cy = bounds().midY();
        cairo_save(cairo);
        cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
        if (_type == TableViewCellAccessoryType::Checkmark) {
            cairo_set_source_rgba(cairo, kCheckmarkColor.red, kCheckmarkColor.green, kCheckmarkColor.blue, 1);
            cairo_set_line_width(cairo, 3);
            cairo_move_to(cairo, cx - 6, cy);
            cairo_line_to(cairo, cx - 2, cy + 5);
            cairo_line_to(cairo, cx + 7, cy - 7);
        } else {
            cairo_set_source_rgba(cairo, kChevronColor.red, kChevronColor.green, kChevronColor.blue, 1);
            cairo_set_line_width(cairo, 2.5);
            cairo_move_to(cairo, cx - 3, cy - 6);
            cairo_line_to(cairo, cx + 3, cy);
            cairo_line_to(cairo, cx - 3, cy + 6);
        }
        cairo_stroke(cairo);
        cairo_restore(cairo);
    }

private:
    TableViewCellAccessoryType _type = TableViewCellAccessoryType::None;
};

}  // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), _style(style), _reuseIdentifier(std::move(reuseIdentifier)) {
    _contentView = std::make_shared<View>(bounds());
    _contentView->setUserInteractionEnabled(false);
    addSubview(_contentView);

    _textLabel = std::make_shared<Label>();
    _textLabel->setFont(style == TableViewCellStyle::Default ? Font::boldSystemFont(kTextFontSize)
                                                            : Font::systemFont(kTextFontSize));
    _contentView->addSubview(_textLabel);
    // Outside Value1 the detail label stays null, and layoutSubviews tests that pointer, not the
    // style, to choose its layout.
    if (style == TableViewCellStyle::Value1) {
        _detailTextLabel = std::make_shared<Label>();
        _detailTextLabel->setFont(Font::systemFont(kTextFontSize));
        _detailTextLabel->setTextColor(kDetailColor);
        _detailTextLabel->setTextAlignment(TextAlignment::Right);
        _contentView->addSubview(_detailTextLabel);
    }

    auto accessory = std::make_shared<AccessoryView>();
    // Hidden by hand because _type already starts as None, so setType(None) would return early
    // without hiding anything.
    accessory->setHidden(true);
    accessory->setUserInteractionEnabled(false);
    _accessoryView = accessory;
    addSubview(_accessoryView);

    _separator = std::make_shared<View>();
    _separator->setBackgroundColor(kSeparatorColor);
    _separator->setHidden(true);
    _separator->setUserInteractionEnabled(false);
    // Added last so that it draws over the content view, whose frame also covers the bottom point
    // of the row.
    addSubview(_separator);
    updateBackground();
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    if (_accessoryType == type) return;
    _accessoryType = type;
    // The member is held as a View because AccessoryView is local to this file. The cast is
    // unchecked and relies on the constructor having stored an AccessoryView.
    static_cast<AccessoryView&>(*_accessoryView).setType(type);
    setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
    _selectionStyle = style;
    updateBackground();
}

// The animation argument is ignored: the colour changes at once, as in setHighlighted.
void TableViewCell::setSelected(bool selected, bool) {
    _selected = selected;
    updateBackground();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    _highlighted = highlighted;
    updateBackground();
}

void TableViewCell::setCellBackgroundColor(const Color& color) {
    _cellBackground = color;
    updateBackground();
}

// With selection style None a selected cell keeps its own colour, though isSelected still answers
// true.
void TableViewCell::updateBackground() {
    const bool lit = (_selected || _highlighted) && _selectionStyle != TableViewCellSelectionStyle::None;
    if (!lit) {
        setBackgroundColor(_cellBackground);
        return;
    }
    setBackgroundColor(_selectionStyle == TableViewCellSelectionStyle::Gray ? kGraySelection : kBlueSelection);
}

// Text, accessory, selection style, cell colour and separator carry over from the previous row, so
// whoever fills the cell again has to set them.
void TableViewCell::prepareForReuse() {
    _selected = false;
    _highlighted = false;
    updateBackground();
}

void TableViewCell::setSeparatorVisible(bool visible) { _separator->setHidden(!visible); }

bool TableViewCell::isSeparatorVisible() const { return !_separator->isHidden(); }

void TableViewCell::layoutSubviews() {
    const Rect area = bounds();
    const bool hasAccessory = _accessoryType != TableViewCellAccessoryType::None;
    // The room includes a margin to the right of the mark. In a 320 point row with a checkmark it
    // is 30, so the content gets 290, the mark spans 290 to 310, and 10 points stay free.
    const double accessoryRoom = hasAccessory ? kAccessoryWidth + kTextMargin : 0;
    const double contentWidth = std::max(0.0, area.width() - accessoryRoom);
    _contentView->setFrame(Rect(0, 0, contentWidth, area.height()));
    _accessoryView->setFrame(Rect(contentWidth, 0, hasAccessory ? kAccessoryWidth : 0, area.height()));
    _separator->setFrame(Rect(0, area.height() - kSeparatorHeight, area.width(), kSeparatorHeight));

    const double inner = std::max(0.0, contentWidth - 2 * kTextMargin);
    if (!_detailTextLabel) {
        _textLabel->setFrame(Rect(kTextMargin, 0, inner, area.height()));
        return;
    }
    // Value 1: the detail keeps what it needs up to its share, the text gets the rest.
    const double detailWidth =
        std::min(inner * kDetailShare, _detailTextLabel->sizeThatFits(Size{}).width);
    // With an inner width of 270, a detail text that needs 200 is cut to 121.5 and starts at
    // 158.5; the text label gets 270 - 121.5 - 10 = 138.5. An empty detail of zero width takes no
    // gap either, leaving the text all 270.
    _detailTextLabel->setFrame(Rect(kTextMargin + inner - detailWidth, 0, detailWidth, area.height()));
    const double gap = detailWidth > 0 ? kTextMargin : 0;
    _textLabel->setFrame(Rect(kTextMargin, 0, std::max(0.0, inner - detailWidth - gap), area.height()));
}

std::vector<std::pair<std::string, std::string>> TableViewCell::dumpProperties() const {
    switch (_accessoryType) {
    case TableViewCellAccessoryType::None:
        return {{"accessory", "none"}};
    case TableViewCellAccessoryType::DisclosureIndicator:
    case TableViewCellAccessoryType::DetailDisclosureButton:
        return {{"accessory", "disclosure"}};
    case TableViewCellAccessoryType::Checkmark:
        return {{"accessory", "checkmark"}};
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {{"accessory", "none"}};
}

}  // namespace platform::ui
