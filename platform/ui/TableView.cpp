/*
 * Shows rows from a data source while holding cells only for those in view. computeGeometry() asks
 * the source and delegate for titles, counts and heights and stores each position in content
 * coordinates; tile() compares these with the scroll offset, queues cells that left and requests
 * cells for rows that came in. Scrolling and layout both end in tile(), while reloadData()
 * rebuilds the geometry first. Loading is lazy: a new data source takes effect at the next layout
 * or at the first query that calls ensureLoaded(). The selected row and the row with keyboard
 * focus are kept apart, as index paths that do not depend on a cell being present.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/ui/KeyPress.h"
#include "platform/ui/Label.h"
#include "platform/ui/SceneChanges.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace platform::ui {

namespace {

constexpr double kHeaderFontSize = 17;       // points
constexpr double kPlainHeaderFontSize = 15;  // points
constexpr double kGroupedHeaderTextHeight = 28;  // points, at the bottom of the header's room
const Color kGroupedBackground = Color::rgba(0.84, 0.86, 0.90);
const Color kGroupedHeaderText = Color::rgba(0.30, 0.34, 0.42);
const Color kPlainHeaderBackground = Color::rgba(0.60, 0.65, 0.71);

}  // namespace

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), _style(style) {
    setBackgroundColor(style == TableViewStyle::Grouped ? kGroupedBackground : Color::whiteColor());
    _tap = std::make_shared<TapGestureRecognizer>();
    _tap->addTarget([this](GestureRecognizer& recognizer) {
        if (recognizer.state() == GestureRecognizerState::Ended) handleTap();
    });
    addGestureRecognizer(_tap);
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    _dataSource = std::move(dataSource);
    // Nothing is asked of the new source here; the old geometry stays until the next load.
    _loaded = false;
    setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    _tableDelegate = delegate;
    // The same object serves as the scroll view's delegate, so scroll events reach it as well.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
    // Row heights come from the delegate, so the geometry already computed is out of date.
    if (_loaded) reloadData();
}

void TableView::setRowHeight(double height) {
    _rowHeight = std::max(0.0, height);
    if (_loaded) reloadData();
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style) {
    _separatorStyle = style;
    // Reaches the cells on screen; queued and new ones get the style in configureCell().
    for (const auto& [indexPath, cell] : _visible) cell->setSeparatorVisible(style != TableViewCellSeparatorStyle::None);
}

void TableView::registerCellFactory(const std::string& identifier, CellFactory factory) {
    if (factory) {
        _factories[identifier] = std::move(factory);
    } else {
        _factories.erase(identifier);
    }
}

// Hands out the cell queued last, taken off its queue so that no two rows share it. Null tells the
// data source to make a cell itself.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto found = _reuseQueues.find(identifier);
    if (found == _reuseQueues.end() || found->second.empty()) return nullptr;
    auto cell = std::move(found->second.back());
    found->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Falls back to the registered factory when the queue is empty, and returns null only if there is
// no factory or the factory gives none. The index path has no influence on the choice.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier,
                                                                            const IndexPath&) {
    if (auto cell = dequeueReusableCellWithIdentifier(identifier)) return cell;
    auto factory = _factories.find(identifier);
    if (factory == _factories.end()) return nullptr;
    return factory->second(identifier);
}

void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    // A cell without an identifier could not be found again, so it is just taken off the screen
    // and not queued.
    if (!cell->reuseIdentifier().empty()) _reuseQueues[cell->reuseIdentifier()].push_back(cell);
}

void TableView::reloadData() {
    // Set before the source is asked anything: the source and delegate receive this table, and a
    // query from them would otherwise start a second load through ensureLoaded().
    _loaded = true;
    // Walks a copy, so the loop does not depend on _visible staying unchanged while cells leave
    // their superview.
    for (const auto& [indexPath, cell] : std::map(_visible)) enqueue(cell);
    _visible.clear();
    for (const auto& [section, header] : _headers) header->removeFromSuperview();
    _headers.clear();
    // The order matters: the focused row is checked against the new geometry, and tile() places
    // cells by it. _selected is left alone, so the same index path shows as selected after the
    // reload.
    computeGeometry();
    clampFocusedRow();
    tile();
}

void TableView::ensureLoaded() {
    if (!_loaded) reloadData();
}

// Stacks headers and rows from y = 0 downwards. A plain section without a title and with three
// rows of 44 gets row tops 0, 44 and 88 and bottom 132. Without a data source there are no
// sections and the content height is 0.
void TableView::computeGeometry() {
    _sections.clear();
    auto source = _dataSource.lock();
    auto delegate = _tableDelegate.lock();
    const int sections = source ? std::max(0, source->numberOfSectionsInTableView(*this)) : 0;
    const bool grouped = _style == TableViewStyle::Grouped;
    double y = 0;
    for (int s = 0; s < sections; ++s) {
        SectionGeometry section;
        section.top = y;
        section.title = source->titleForHeaderInSection(*this, s);
        if (grouped) {
            // A grouped section without a title still gets a gap above its rows; a plain one gets
            // no header room at all.
            section.headerHeight = section.title ? kGroupedHeaderHeight : kGroupedSectionGap;
        } else {
            section.headerHeight = section.title ? kPlainHeaderHeight : 0;
        }
        y += section.headerHeight;
        const int rows = std::max(0, source->numberOfRowsInSection(*this, s));
        for (int r = 0; r < rows; ++r) {
            double height = delegate ? delegate->heightForRowAtIndexPath(*this, IndexPath{s, r}) : -1;
            // A negative height, also used when there is no delegate, means the table's own row
            // height. Zero is kept and makes a row that tile() never shows.
            if (height < 0) height = _rowHeight;
            section.rowTops.push_back(y);
            section.rowHeights.push_back(height);
            y += height;
        }
        // The gap belongs to the section, so in the grouped style bottom lies below the last row.
        if (grouped) y += kGroupedSectionGap;
        section.bottom = y;
        _sections.push_back(std::move(section));
    }
    setContentSize(Size{frame().width(), y});
}

bool TableView::isValid(const IndexPath& indexPath) const {
    if (indexPath.section < 0 || indexPath.section >= static_cast<int>(_sections.size())) return false;
    const auto& rows = _sections[static_cast<size_t>(indexPath.section)].rowTops;
    return indexPath.row >= 0 && indexPath.row < static_cast<int>(rows.size());
}

// In content coordinates, not shifted by the scroll offset. An index path outside the geometry
// gives an empty rectangle, and grouped rows are inset on both sides.
Rect TableView::rectForRowAtIndexPath(const IndexPath& indexPath) {
    ensureLoaded();
    if (!isValid(indexPath)) return Rect();
    const SectionGeometry& section = _sections[static_cast<size_t>(indexPath.section)];
    const size_t row = static_cast<size_t>(indexPath.row);
    const double inset = _style == TableViewStyle::Grouped ? kGroupedInset : 0;
    return Rect(inset, section.rowTops[row], std::max(0.0, frame().width() - 2 * inset), section.rowHeights[row]);
}

// Runs for new cells and, at each tiling, for those that stay, so changes of width, separator
// style or selection also reach reused cells.
void TableView::configureCell(TableViewCell& cell, const IndexPath& indexPath) {
    cell.setFrame(rectForRowAtIndexPath(indexPath));
    // The frame comes from the geometry alone; automatic resizing would alter it a second time.
    cell.setAutoresizingMask(AutoresizingNone);
    cell.setSeparatorVisible(_separatorStyle != TableViewCellSeparatorStyle::None);
    cell.setSelected(_selected == indexPath);
    cell.setNeedsLayout();
    cell.layoutIfNeeded();
}

void TableView::tile() {
    // Calls made below, such as cellForRowAtIndexPath(), can lead back here through a scroll or a
    // layout. Without the guard the nested run would change _visible and _headers while this one
    // is using them.
    if (_tiling || !_loaded) return;
    _tiling = true;
    const double top = contentOffset().y, bottom = top + frame().height();
    auto source = _dataSource.lock();

    // Rows that left the view go back to their queues first, so that the rows coming in
    // can reuse them.
    for (auto it = _visible.begin(); it != _visible.end();) {
        const Rect rect = isValid(it->first) ? rectForRowAtIndexPath(it->first) : Rect();
        // Touching the edge is not enough: with top at 100, a row from 56 to 100 is out of view.
        // The empty rectangle covers paths that are no longer valid as well as rows without
        // height.
        if (!rect.isEmpty() && rect.maxY() > top && rect.minY() < bottom) {
            configureCell(*it->second, it->first);
            ++it;
            continue;
        }
        enqueue(it->second);
        // erase() returns the next entry; advancing the erased iterator would be undefined.
        it = _visible.erase(it);
    }

    const bool grouped = _style == TableViewStyle::Grouped;
    const double width = frame().width();
    for (int s = 0; s < static_cast<int>(_sections.size()); ++s) {
        const SectionGeometry& section = _sections[static_cast<size_t>(s)];
        // Header.
        const bool headerInView = section.title && section.top + section.headerHeight > top && section.top < bottom;
        auto header = _headers.find(s);
        if (headerInView) {
            // A label is kept per section while its header is in view, so scrolling only moves it
            // and refreshes its text.
            std::shared_ptr<Label> label = header != _headers.end() ? header->second : nullptr;
            if (!label) {
                label = std::make_shared<Label>();
                if (grouped) {
                    label->setFont(Font::boldSystemFont(kHeaderFontSize));
                    label->setTextColor(kGroupedHeaderText);
                } else {
                    label->setFont(Font::boldSystemFont(kPlainHeaderFontSize));
                    label->setTextColor(Color::whiteColor());
                    label->setBackgroundColor(kPlainHeaderBackground);
                }
                _headers[s] = label;
                contentView()->addSubview(label);
            }
            label->setText(*section.title);
            if (grouped) {
                // The text sits at the bottom of the header's room, close to the rows it names.
                label->setFrame(Rect(kHeaderTextMargin, section.top + section.headerHeight - kGroupedHeaderTextHeight,
                                     std::max(0.0, width - 2 * kHeaderTextMargin), kGroupedHeaderTextHeight));
            } else {
                label->setFrame(Rect(0, section.top, width, section.headerHeight));
            }
        } else if (header != _headers.end()) {
            header->second->removeFromSuperview();
            _headers.erase(header);
        }
        // Rows.
        if (section.bottom <= top || section.top >= bottom || !source) continue;
        for (int r = 0; r < static_cast<int>(section.rowTops.size()); ++r) {
            const double rowTop = section.rowTops[static_cast<size_t>(r)];
            const double rowBottom = rowTop + section.rowHeights[static_cast<size_t>(r)];
            // The last test is for rows of height 0, which could pass the first two in the middle
            // of the view.
            if (rowBottom <= top || rowTop >= bottom || rowBottom == rowTop) continue;
            const IndexPath indexPath{s, r};
            // Rows that stayed were already configured in the first loop.
            if (_visible.count(indexPath)) continue;
            auto cell = source->cellForRowAtIndexPath(*this, indexPath);
            // With no cell the row stays blank, and the source is asked again at the next tiling.
            if (!cell) continue;
            configureCell(*cell, indexPath);
            _visible[indexPath] = cell;
            contentView()->addSubview(cell);
        }
    }
    _tiling = false;
}

void TableView::layoutSubviews() {
    // The first layout is what loads the table; reloadData() ends with tile() itself.
    if (!_loaded) {
        reloadData();
        return;
    }
    // A new width changes every row's frame; the content height stays.
    Size size = contentSize();
    if (size.width != frame().width()) {
        size.width = frame().width();
        setContentSize(size);
    }
    tile();
}

void TableView::contentOffsetDidChange() { tile(); }

int TableView::numberOfSections() {
    ensureLoaded();
    return static_cast<int>(_sections.size());
}

int TableView::numberOfRowsInSection(int section) {
    ensureLoaded();
    if (section < 0 || section >= static_cast<int>(_sections.size())) return 0;
    return static_cast<int>(_sections[static_cast<size_t>(section)].rowTops.size());
}

// Null for a row that is out of view, even if the row exists.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& indexPath) {
    ensureLoaded();
    auto found = _visible.find(indexPath);
    return found == _visible.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    ensureLoaded();
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (const auto& [indexPath, cell] : _visible) cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    ensureLoaded();
    std::vector<IndexPath> paths;
    for (const auto& [indexPath, cell] : _visible) paths.push_back(indexPath);
    return paths;
}

// Compares by identity among the cells on screen, so a cell waiting in a reuse queue has no index
// path.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) {
    for (const auto& [indexPath, visible] : _visible) {
        if (visible.get() == &cell) return indexPath;
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) {
    ensureLoaded();
    // The point is relative to the visible area: y = 50 with the content scrolled by 200 means 250
    // in the content. Headers, gaps and the side margins of grouped rows match no row.
    const Point inContent{point.x + contentOffset().x, point.y + contentOffset().y};
    for (int s = 0; s < static_cast<int>(_sections.size()); ++s) {
        const SectionGeometry& section = _sections[static_cast<size_t>(s)];
        if (inContent.y < section.top || inContent.y >= section.bottom) continue;
        for (int r = 0; r < static_cast<int>(section.rowTops.size()); ++r) {
            if (rectForRowAtIndexPath(IndexPath{s, r}).contains(inContent)) return IndexPath{s, r};
        }
    }
    return std::nullopt;
}

std::shared_ptr<Label> TableView::headerViewForSection(int section) {
    ensureLoaded();
    auto found = _headers.find(section);
    return found == _headers.end() ? nullptr : found->second;
}

// At most one row is selected, so the previous one is cleared first. The delegate is not told
// here; handleTap() and keyPressed() do that themselves. For a row out of view only _selected
// changes, and its cell picks that up when it is tiled.
void TableView::selectRowAtIndexPath(const IndexPath& indexPath, bool animated) {
    ensureLoaded();
    if (!isValid(indexPath)) return;
    if (_selected && *_selected != indexPath) deselectRowAtIndexPath(*_selected, animated);
    _selected = indexPath;
    if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& indexPath, bool animated) {
    // Does nothing unless this very row is the selected one.
    if (_selected != indexPath) return;
    _selected.reset();
    if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(false, animated);
}

void TableView::handleTap() {
    if (!_allowsSelection || touchStoppedMotion()) return;
    const auto indexPath = indexPathForRowAtPoint(_tap->locationInView(this));
    if (!indexPath) return;
    // The delegate's reply may drop the last outside reference to the table; this one holds it
    // until the function returns.
    auto keepAlive = weak_from_this().lock();
    // The keyboard goes on from the row the pointer chose.
    _focusedRow = *indexPath;
    setNeedsComposite();
    // Selected before the delegate is told, so the delegate finds the row selected and can
    // deselect it at once.
    selectRowAtIndexPath(*indexPath, false);
    if (auto delegate = _tableDelegate.lock()) delegate->didSelectRowAtIndexPath(*this, *indexPath);
}

// Flattens the index path into one running number, adds the step, clamps and converts back. With
// sections of 3 and 2 rows, {0, 2} plus 1 is position 3, which becomes {1, 0}; {1, 1} plus 1 is
// clamped and gives {1, 1} again. Empty sections are skipped, and a table without rows gives no
// result.
std::optional<IndexPath> TableView::rowAfter(const IndexPath& from, int step) const {
    // Rows counted across sections; `from` may lie past the rows (a list that shrank).
    long position = 0, total = 0;
    for (int s = 0; s < static_cast<int>(_sections.size()); ++s) {
        const long rows = static_cast<long>(_sections[static_cast<size_t>(s)].rowTops.size());
        if (s < from.section) position += rows;
        if (s == from.section) position += std::min<long>(std::max(0, from.row), rows);
        total += rows;
    }
    if (total == 0) return std::nullopt;
    long target = std::clamp<long>(position + step, 0, total - 1);
    for (int s = 0; s < static_cast<int>(_sections.size()); ++s) {
        const long rows = static_cast<long>(_sections[static_cast<size_t>(s)].rowTops.size());
        if (target < rows) return IndexPath{s, static_cast<int>(target)};
        target -= rows;
    }
    return std::nullopt;
}

// Row bottoms grow downwards, so the first one past y decides. A negative y gives the first row.
std::optional<IndexPath> TableView::rowAtContentY(double y) const {
    // The row at y, else the first one below it, else the last row.
    std::optional<IndexPath> last;
    for (int s = 0; s < static_cast<int>(_sections.size()); ++s) {
        const SectionGeometry& section = _sections[static_cast<size_t>(s)];
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            last = IndexPath{s, static_cast<int>(r)};
            if (section.rowTops[r] + section.rowHeights[r] > y) return last;
        }
    }
    return last;
}

std::optional<IndexPath> TableView::firstVisibleRow() const {
    const double top = contentOffset().y;
    for (int s = 0; s < static_cast<int>(_sections.size()); ++s) {
        const SectionGeometry& section = _sections[static_cast<size_t>(s)];
        if (section.bottom <= top) continue;
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            // A row counts once at least half of it is below the top edge: with rows of 44, an
            // offset of 20 still gives row 0, as its middle is at 22, while 30 gives row 1.
            if (section.rowTops[r] + section.rowHeights[r] / 2 >= top) return IndexPath{s, static_cast<int>(r)};
        }
    }
    // A section past the end clamps to the last row, or gives nothing if there are no rows.
    return rowAfter(IndexPath{static_cast<int>(_sections.size()), 0}, 0);
}

void TableView::clampFocusedRow() {
    if (!_focusedRow || isValid(*_focusedRow)) return;
    // Step 0 only pulls the path back into range: {0, 7} in a single section cut to 5 rows becomes
    // {0, 4}. If another section with rows follows, its first row is taken instead.
    _focusedRow = rowAfter(*_focusedRow, 0);
    setNeedsComposite();
}

void TableView::setFocusedRow(const IndexPath& indexPath) {
    ensureLoaded();
    if (!isValid(indexPath)) return;
    _focusedRow = indexPath;
    // A row out of view has no cell, and focusIndicatorView() needs one to point at, so the table
    // scrolls to it.
    scrollRectToVisible(rectForRowAtIndexPath(indexPath));
    setNeedsComposite();
}

// Looks at the geometry as it stands and does not load it, so the answer is false before the first
// load.
bool TableView::canBecomeFocused() const {
    if (!isUserInteractionEnabled()) return false;
    return std::any_of(_sections.begin(), _sections.end(), [](const SectionGeometry& s) { return !s.rowTops.empty(); });
}

void TableView::focusChanged(bool focused) {
    if (focused) {
        clampFocusedRow();
        // A row remembered from an earlier focus is used again; only without one does the focus
        // start at the top of what is visible.
        if (!_focusedRow) _focusedRow = firstVisibleRow();
    }
    setNeedsComposite();
}

// The table itself stands in while no row has the focus. Null means that the focused row is
// scrolled out of view.
View* TableView::focusIndicatorView() {
    if (!_focusedRow) return this;
    auto found = _visible.find(*_focusedRow);
    return found == _visible.end() ? nullptr : found->second.get();
}

// True means the key was used up. Keys with a modifier are refused before anything is loaded or
// changed.
bool TableView::keyPressed(const KeyPress& key) {
    if (key.ctrl || key.alt || key.shift) return false;
    const std::string& name = key.name;
    ensureLoaded();
    clampFocusedRow();
    if (!_focusedRow) _focusedRow = firstVisibleRow();
    if (!_focusedRow) return false;
    // A copy, because the delegate called below may move the focus and so change _focusedRow.
    const IndexPath current = *_focusedRow;
    // Far above a real row count, yet small enough to add to a position without overflow; the
    // clamp in rowAfter() turns it into the first or last row.
    constexpr int kAllRows = 1 << 30;
    std::optional<IndexPath> target;
    if (name == "Return" || name == "Keypad Enter") {
        if (!_allowsSelection) return false;
        if (key.repeat) return true;  // held down: one selection
        setFocusedRow(current);
        auto keepAlive = weak_from_this().lock();
        selectRowAtIndexPath(current, false);
        if (auto delegate = _tableDelegate.lock()) delegate->didSelectRowAtIndexPath(*this, current);
        return true;
    } else if (name == "Up" || name == "Down") {
        target = rowAfter(current, name == "Up" ? -1 : 1);
        // At either end the focus may move on to what lies beyond the table.
        if (!target || *target == current) return false;
    } else if (name == "PageUp" || name == "PageDown") {
        const Rect rect = rectForRowAtIndexPath(current);
        // One row less than the view, so pages overlap: 400 high with rows of 44 gives 356, and
        // PageDown from row 0 lands on row 8, which spans 352 to 396. The max keeps the step at a
        // full row or more in a very low table.
        const double page = std::max(rect.height(), frame().height() - rect.height());
        target = rowAtContentY(name == "PageUp" ? rect.minY() - page : rect.minY() + page);
    } else if (name == "Home") {
        target = rowAfter(current, -kAllRows);
    } else if (name == "End") {
        target = rowAfter(current, kAllRows);
    } else {
        return false;
    }
    // Unlike Up and Down, the page keys, Home and End are used up even when the row does not
    // change, so they do not carry the focus out of the table.
    if (target) setFocusedRow(*target);
    return true;
}

}  // namespace platform::ui
