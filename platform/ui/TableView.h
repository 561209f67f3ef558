#pragma once
// A scrolling list of rows in sections, filled by a data source.
//
// Styles: plain (rows edge to edge, titled sections get a grey header band) and grouped
// (rows inset on a grey-blue background, a titled section's header text above its group).
// A section whose title is std::nullopt has no header at all; an empty title gets the
// header's room with no text.
//
// Cells exist only for rows in view: the table asks the data source for a cell when a row
// scrolls in, and puts the cell of a row that scrolled out into the reuse queue of its
// identifier. cellForRowAtIndexPath answers those visible cells only.
//
// The data source is first asked at the first layout (or reloadData), so a screen's view can
// be loaded before its data is. Selection: a tap on a row selects it (highlighted unless the
// cell's selection style is none) and tells the delegate; a tap that stops a scrolling
// content does not select. The table's tap and drag recognizers take touches before the
// cells' own views do, so controls inside cells do not see taps.
//
// Keyboard: a table with rows takes the window's focus as a whole and keeps a focused row,
// which shows the focus (focusIndicatorView is its cell). Up / Down move it by a row, Page Up /
// Page Down by a screenful, Home / End to the first / last row, each scrolling it into view;
// Return (or the keypad's Enter) selects it as a tap does. Up on the first row and Down on the
// last are left to the screen (the focus moves on). A tap on a row makes it the focused row.
//
// Data source and delegate are held weakly. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace platform::ui {

class Label;
class TapGestureRecognizer;
class TableView;

struct IndexPath {
    int section = 0;
    int row = 0;

    static IndexPath indexPathForRow(int row, int section) { return IndexPath{section, row}; }
    auto operator<=>(const IndexPath&) const = default;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int numberOfRowsInSection(TableView&, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) = 0;
    // std::nullopt: the section has no header at all.
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, int /*section*/) { return std::nullopt; }
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    // Row height in points; negative: the table's rowHeight.
    virtual double heightForRowAtIndexPath(TableView&, const IndexPath&) { return -1; }
};

enum class TableViewStyle : int32_t { Plain = 0, Grouped = 1 };

enum class TableViewCellSeparatorStyle : int32_t { None = 0, SingleLine = 1 };

class TableView : public ScrollView {
public:
    static constexpr double kDefaultRowHeight = 44;       // points
    static constexpr double kPlainHeaderHeight = 22;      // points
    static constexpr double kGroupedHeaderHeight = 36;    // points, a titled section's header
    static constexpr double kGroupedSectionGap = 10;      // points, above an untitled group and below each
    static constexpr double kGroupedInset = 10;           // points, left and right of a group
    static constexpr double kHeaderTextMargin = 20;       // points, left of a grouped header's text

    explicit TableView(const Rect& frame = Rect(), TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    std::string className() const override { return "TableView"; }
    TableViewStyle style() const { return _style; }

    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    std::shared_ptr<TableViewDataSource> dataSource() const { return _dataSource.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return _tableDelegate.lock(); }

    double rowHeight() const { return _rowHeight; }
    void setRowHeight(double height);
    TableViewCellSeparatorStyle separatorStyle() const { return _separatorStyle; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style);
    bool allowsSelection() const { return _allowsSelection; }
    void setAllowsSelection(bool allows) { _allowsSelection = allows; }

    // Asks the data source again for everything; the visible cells go to the reuse queues
    // and the rows in view are filled anew at once.
    void reloadData();

    // --- reuse
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& identifier)>;
    // Cells of this class (constructible from (TableViewCellStyle, identifier), made in the
    // default style) are made by dequeueReusableCellWithIdentifier(identifier, indexPath) when
    // the queue is empty. Registering again replaces the class.
    template <typename Cell>
    void registerClass(const std::string& identifier) {
        registerCellFactory(identifier, [](const std::string& id) -> std::shared_ptr<TableViewCell> {
            return std::make_shared<Cell>(TableViewCellStyle::Default, id);
        });
    }
    void registerCellFactory(const std::string& identifier, CellFactory factory);
    // A queued cell with this identifier, or nullptr (the caller makes one).
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // A queued cell, or a new one of the registered class; nullptr only when nothing is
    // registered under the identifier.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier,
                                                                     const IndexPath& indexPath);

    // --- what is there
    int numberOfSections();
    int numberOfRowsInSection(int section);
    // The cell of a row in view, or nullptr (off screen, or no such row).
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath);
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell);
    // The row under a point of the table's bounds.
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);
    // The row's rectangle in the content (contentView) coordinates.
    Rect rectForRowAtIndexPath(const IndexPath& indexPath);
    // The header label of a section in view; nullptr when the section has no header or is
    // off screen.
    std::shared_ptr<Label> headerViewForSection(int section);

    // --- selection
    std::optional<IndexPath> indexPathForSelectedRow() const { return _selected; }
    void selectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);

    // --- keyboard
    // The focused row: kept within the rows; nullopt before the table first has focus or a tap.
    std::optional<IndexPath> focusedRow() const { return _focusedRow; }
    // Makes it the focused row and scrolls it into view; ignored for a row that does not exist.
    void setFocusedRow(const IndexPath& indexPath);
    bool canBecomeFocused() const override;
    void focusChanged(bool focused) override;
    View* focusIndicatorView() override;
    bool keyPressed(const KeyPress& key) override;

    void layoutSubviews() override;

protected:
    void contentOffsetDidChange() override;

private:
    struct SectionGeometry {
        double top = 0;        // content y where the section begins
        double headerHeight = 0;
        std::optional<std::string> title;
        std::vector<double> rowTops;  // content y of each row
        std::vector<double> rowHeights;
        double bottom = 0;     // content y after the section's rows (and gap)
    };

    void ensureLoaded();
    void computeGeometry();
    // Places cells and headers for the rows in view and recycles the rest.
    void tile();
    void enqueue(const std::shared_ptr<TableViewCell>& cell);
    void configureCell(TableViewCell& cell, const IndexPath& indexPath);
    bool isValid(const IndexPath& indexPath) const;
    void handleTap();
    // Rows in order across sections: the row `step` rows from `from`, kept within the rows.
    std::optional<IndexPath> rowAfter(const IndexPath& from, int step) const;
    std::optional<IndexPath> rowAtContentY(double y) const;
    // The first row mostly in view, for a focus that comes without one.
    std::optional<IndexPath> firstVisibleRow() const;
    void clampFocusedRow();

    TableViewStyle _style;
    std::weak_ptr<TableViewDataSource> _dataSource;
    std::weak_ptr<TableViewDelegate> _tableDelegate;
    double _rowHeight = kDefaultRowHeight;
    TableViewCellSeparatorStyle _separatorStyle = TableViewCellSeparatorStyle::SingleLine;
    bool _allowsSelection = true;
    bool _loaded = false;
    bool _tiling = false;
    std::vector<SectionGeometry> _sections;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> _visible;
    std::map<int, std::shared_ptr<Label>> _headers;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> _reuseQueues;
    std::map<std::string, CellFactory> _factories;
    std::optional<IndexPath> _selected;
    std::optional<IndexPath> _focusedRow;
    std::shared_ptr<TapGestureRecognizer> _tap;
};

}  // namespace platform::ui
