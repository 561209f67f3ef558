#pragma once
// One row of a table: a content view with a text label (and, in the value-1 style, a detail
// label on the right), an accessory at the right edge, a selection highlight and, when the
// table asks for it, a separator line along the bottom edge.
//
// Cells are made with std::make_shared (or by a table from a registered class) and reused
// by their identifier: a table hands a cell that scrolled away to the next dequeue with the
// same identifier, after prepareForReuse.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {

class Label;

// Values as the platform's table cells have always numbered them.
enum class TableViewCellStyle : int32_t {
    Default = 0,  // one bold text label
    Value1 = 1,   // text on the left, detail on the right
};

enum class TableViewCellAccessoryType : int32_t {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,  // drawn as a disclosure indicator here
    Checkmark = 3,
};

enum class TableViewCellSelectionStyle : int32_t {
    None = 0,
    Blue = 1,
    Gray = 2,
};

class TableViewCell : public View {
public:
    static constexpr double kTextMargin = 10;     // points, left of the text and right of the detail
    static constexpr double kAccessoryWidth = 20; // points
    static constexpr double kTextFontSize = 17;   // points

    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default,
                           std::string reuseIdentifier = std::string());

    std::string className() const override { return "TableViewCell"; }
    // "accessory": "none", "disclosure" or "checkmark".
    std::vector<std::pair<std::string, std::string>> dumpProperties() const override;

    TableViewCellStyle style() const { return _style; }
    const std::string& reuseIdentifier() const { return _reuseIdentifier; }

    // Subviews go here; it leaves room for the accessory.
    const std::shared_ptr<View>& contentView() const { return _contentView; }
    const std::shared_ptr<Label>& textLabel() const { return _textLabel; }
    // nullptr in the default style.
    const std::shared_ptr<Label>& detailTextLabel() const { return _detailTextLabel; }

    TableViewCellAccessoryType accessoryType() const { return _accessoryType; }
    void setAccessoryType(TableViewCellAccessoryType type);
    TableViewCellSelectionStyle selectionStyle() const { return _selectionStyle; }
    void setSelectionStyle(TableViewCellSelectionStyle style);

    bool isSelected() const { return _selected; }
    void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return _highlighted; }
    void setHighlighted(bool highlighted, bool animated = false);

    // The colour behind the row when it is neither selected nor highlighted.
    void setCellBackgroundColor(const Color& color);

    // Called before the table hands the cell out again; the default clears the selection.
    virtual void prepareForReuse();

    // --- set by the table
    void setSeparatorVisible(bool visible);
    bool isSeparatorVisible() const;

    void layoutSubviews() override;

private:
    void updateBackground();

    TableViewCellStyle _style;
    std::string _reuseIdentifier;
    std::shared_ptr<View> _contentView;
    std::shared_ptr<Label> _textLabel;
    std::shared_ptr<Label> _detailTextLabel;
    std::shared_ptr<View> _accessoryView;
    std::shared_ptr<View> _separator;
    TableViewCellAccessoryType _accessoryType = TableViewCellAccessoryType::None;
    TableViewCellSelectionStyle _selectionStyle = TableViewCellSelectionStyle::Blue;
    bool _selected = false;
    bool _highlighted = false;
    Color _cellBackground = Color::whiteColor();
};

}  // namespace platform::ui
