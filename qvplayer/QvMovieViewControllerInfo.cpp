// The player's stream information table: sliding it in and out, its rows, and switching the
// audio or subtitle stream from it.

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvMovieInfoTable.h"
#include "qvplayer/QvMovieViewController.h"
#include "qvplayer/QvMovieViewControllerSupport.h"

namespace qvplayer {

using namespace platform::ui;

namespace {

constexpr double kInfoSlideDuration = 0.4;  // seconds
constexpr double kStreamTextFontSize = 14;  // points
// The table follows its parent in width and height with its top margin fixed.
constexpr uint32_t kTableAutoresizing = AutoresizingFlexibleLeftMargin | AutoresizingFlexibleWidth |
                                        AutoresizingFlexibleRightMargin | AutoresizingFlexibleHeight |
                                        AutoresizingFlexibleBottomMargin;

// Rows that choose a stream: one per audio stream; "Disable" and one per subtitle stream.
int streamRows(const QvMovieDecoder& decoder, int section) {
    // Audio rows have no "Disable" entry, so a row number is the stream index itself.
    if (section == QvInfoSectionAudio) return static_cast<int>(decoder.audioStreamsCount());
    // With no subtitle streams the section offers nothing, not even "Disable". With two streams it
    // has three rows: 0 turns subtitles off, 1 and 2 stand for streams 0 and 1.
    if (section == QvInfoSectionSubtitles && decoder.subtitleStreamsCount() > 0) {
        return static_cast<int>(decoder.subtitleStreamsCount()) + 1;
    }
    // Zero rows makes selectStreamRow turn down every tap in the remaining sections, since no row
    // is below 0.
    return 0;
}

}  // namespace

// Builds the table on first use, then moves it between two frames of equal size. Playback is
// paused both when showing and when hiding, and nothing here resumes it.
void QvMovieViewController::showInfoView(bool show, bool animated) {
    if (!_screen.tableView) createTableView();
    pause();

    const Rect bounds = view()->bounds();
    const double width = bounds.width(), height = bounds.height();
    const double top = _screen.topHUD ? _screen.topHUD->bounds().height() : 0;
    auto table = _screen.tableView;
    if (show) {
        // The table is hidden when created and after each slide-out, so it has to be made visible
        // before it moves.
        table->setHidden(false);
        // In a view 600 high with a top bar of 44, the table sits at y 44 with height 556. The
        // hidden frame below has the same height at y 600, so the slide moves the table without
        // resizing it.
        const Rect shown(0, top, width, height - top);
        if (animated) {
            Animator::shared().animate(kInfoSlideDuration, 0, AnimationOptionNone,
                                       [table, shown] { table->setFrame(shown); }, nullptr);
        } else {
            table->setFrame(shown);
        }
    } else {
        const Rect below(0, height, width, height - top);
        if (animated) {
            std::weak_ptr<TableView> weakTable = table;
            Animator::shared().animate(
                kInfoSlideDuration, 0, AnimationOptionNone, [table, below] { table->setFrame(below); },
                [weakTable](bool finished) {
                    // A slide-in that interrupted the slide-out keeps the table up.
                    if (auto hidden = weakTable.lock(); hidden && finished) hidden->setHidden(true);
                });
        } else {
            table->setFrame(below);
            table->setHidden(true);
        }
    }
    // Set at once, so during an animated slide the flag already tells the state being moved to.
    _infoMode = show;
}

// Leaves the table hidden just below the bottom edge, the same place showInfoView slides it out
// to, so the first slide-in starts from there.
void QvMovieViewController::createTableView() {
    auto root = view();
    const Rect bounds = root->bounds();
    const double top = _screen.topHUD ? _screen.topHUD->bounds().height() : 0;
    _screen.tableView = std::make_shared<TableView>(bounds, TableViewStyle::Grouped);
    _screen.tableView->setAutoresizingMask(kTableAutoresizing);
    // The aliasing constructor shares ownership with self() while pointing at the interface base.
    // A shared_ptr made from the raw pointer alone would start a second count and delete the
    // player twice.
    _screen.tableView->setDelegate(std::shared_ptr<TableViewDelegate>(self(), static_cast<TableViewDelegate*>(this)));
    _screen.tableView->setDataSource(std::shared_ptr<TableViewDataSource>(self(), static_cast<TableViewDataSource*>(this)));
    _screen.tableView->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    _screen.tableView->setHidden(true);
    _screen.tableView->setFrame(Rect(0, bounds.height(), bounds.width(), bounds.height() - top));
    root->addSubview(_screen.tableView);
}

int QvMovieViewController::numberOfSectionsInTableView(TableView&) { return QvInfoSectionCount; }

std::optional<std::string> QvMovieViewController::titleForHeaderInSection(TableView&, int section) {
    if (!_decoder) return std::nullopt;
    return infoTableHeader(_decoder->info(), section, _programme ? &*_programme : nullptr);
}

// Without a decoder the sections remain but are empty, matching the missing headers.
int QvMovieViewController::numberOfRowsInSection(TableView&, int section) {
    if (!_decoder) return 0;
    return infoTableNumberOfRows(_decoder->info(), section, _programme ? &*_programme : nullptr);
}

std::shared_ptr<TableViewCell> QvMovieViewController::cellForRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    // A cell must be returned even with no decoder, so the row then comes from the general section
    // of an empty info, whatever section was asked for.
    const QvInfoRow row = _decoder ? infoTableRow(_decoder->info(), indexPath.section, indexPath.row,
                                                  _programme ? &*_programme : nullptr)
                                   : infoTableRow(QvMovieInfo{}, QvInfoSectionGeneral, indexPath.row);
    auto cell = mkCell(row.cellIdentifier, TableViewCellStyle::Value1);
    cell->textLabel()->setText(row.text);
    // A missing detail is written as an empty string, because a reused cell may still show the
    // text of its former row.
    if (cell->detailTextLabel()) cell->detailTextLabel()->setText(row.detail.value_or(std::string()));

    bool checked = false;
    switch (indexPath.section) {
    case QvInfoSectionVideo:
    case QvInfoSectionAudio:
        cell->textLabel()->setFont(Font::systemFont(kStreamTextFontSize));
        cell->textLabel()->setNumberOfLines(2);
        // The mark follows the stream the decoder is on, not a row still waiting in
        // _pendingStreamRows.
        checked = indexPath.section == QvInfoSectionAudio && _decoder &&
                  indexPath.row == _decoder->selectedAudioStream();
        break;
    case QvInfoSectionSubtitles:
        cell->textLabel()->setFont(Font::systemFont(kStreamTextFontSize));
        cell->textLabel()->setNumberOfLines(1);
        // Rows are one ahead of stream indexes: a selected stream of -1 marks row 0, "Disable".
        checked = _decoder && indexPath.row == _decoder->selectedSubtitleStream() + 1;
        break;
    default:
        break;
    }
    // Written in both cases, as a reused cell may carry a checkmark from another row.
    cell->setAccessoryType(checked ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    return cell;
}

// The style counts only for a newly made cell; a reused one keeps the style it was created with.
std::shared_ptr<TableViewCell> QvMovieViewController::mkCell(const std::string& identifier, TableViewCellStyle style) {
    if (_screen.tableView) {
        if (auto cell = _screen.tableView->dequeueReusableCellWithIdentifier(identifier)) return cell;
    }
    return std::make_shared<TableViewCell>(style, identifier);
}

void QvMovieViewController::didSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    selectStreamRow(indexPath);
}

// Takes a stream index, not a row: -1 becomes row 0 and turns subtitles off.
void QvMovieViewController::selectSubtitleStream(int32_t position) {
    selectStreamRow(IndexPath::indexPathForRow(position + 1, QvInfoSectionSubtitles));
}

// A requested row wins over the decoder's current one until its switch is reported back, so quick
// repeated key presses step onward instead of asking for the same stream again.
int QvMovieViewController::selectedStreamRow(int section) const {
    if (const auto pending = _pendingStreamRows.find(section); pending != _pendingStreamRows.end()) {
        return pending->second;
    }
    // No valid row equals -1.
    if (!_decoder) return -1;
    return section == QvInfoSectionAudio ? _decoder->selectedAudioStream() : _decoder->selectedSubtitleStream() + 1;
}

void QvMovieViewController::selectStreamRow(const IndexPath& indexPath) {
    if (!_decoder || !_dispatchQueue) return;
    const int section = indexPath.section;
    const int row = indexPath.row;
    // Out-of-range rows and the row already chosen or pending are ignored, so a repeated tap
    // queues no second switch.
    if (row < 0 || row >= streamRows(*_decoder, section) || row == selectedStreamRow(section)) return;

    // Recorded before the task is queued, so selectedStreamRow answers with the new row right
    // away.
    _pendingStreamRows[section] = row;
    std::weak_ptr<QvMovieViewController> weakPlayer = weakSelf();
    // Behind any decoding or seek task: the switch closes and opens codecs they use.
    const uint64_t serial = _openSerial.load();
    // The task owns the decoder but holds the player weakly: a zap cannot destroy the decoder in
    // mid-switch, and a waiting task does not prolong the player's life.
    _dispatchQueue->async([weakPlayer, owned = _decoder, section, row, serial] {
        auto player = weakPlayer.lock();
        if (!player) return;
        QvMovieDecoder& decoder = *owned;
        bool switched = false;
        if (section == QvInfoSectionAudio) {
            decoder.setSelectedAudioStream(row);
            // Success is judged by reading the selection back, so a switch that did not take
            // leaves the marks alone.
            switched = decoder.selectedAudioStream() == row;
        } else {
            decoder.setSelectedSubtitleStream(row - 1);
            switched = decoder.selectedSubtitleStream() + 1 == row;
            // Dropped here rather than on the main thread, so that a decoding task queued after
            // this switch cannot file the new stream's first cues before they are thrown away.
            if (player->_openSerial.load() == serial) player->_buffers.clearSubtitles();
        }
        // This may be the last reference to the player, so it is handed over rather than dropped
        // on the decoding queue.
        releaseOnMainThread(player);
        // The pending rows and the views belong to the main queue, so the result is applied there.
        platform::mainQueue()->async([weakPlayer, section, row, switched, serial] {
            auto player = weakPlayer.lock();
            // The rows of a stream left since are not this table's.
            if (player && player->_openSerial.load() == serial) {
                player->streamRowDidSwitch(IndexPath::indexPathForRow(row, section), switched);
            }
        });
    });
}

// Ends a switch on the main queue, whether it worked or not.
void QvMovieViewController::streamRowDidSwitch(const IndexPath& indexPath, bool switched) {
    const auto pending = _pendingStreamRows.find(indexPath.section);
    // Only the matching request is cleared. If row 1 and then row 2 were chosen, the end of the
    // first switch leaves 2 pending. A failed switch is cleared too, so its row can be tried
    // again.
    if (pending != _pendingStreamRows.end() && pending->second == indexPath.row) _pendingStreamRows.erase(pending);

    // Only the rows in view change; the table is never reloaded. The mark leaves every other
    // row of the section, so that a mark left behind by an earlier failed switch goes too.
    if (switched && _screen.tableView) {
        for (const IndexPath& shown : _screen.tableView->indexPathsForVisibleRows()) {
            if (shown.section != indexPath.section) continue;
            if (auto cell = _screen.tableView->cellForRowAtIndexPath(shown)) {
                cell->setAccessoryType(shown.row == indexPath.row ? TableViewCellAccessoryType::Checkmark
                                                                  : TableViewCellAccessoryType::None);
            }
        }
    }
    // Done even after a failed switch, since the buffered cues were thrown away in either case.
    // presentSubtitles runs only while frames are presented and the decoder has valid subtitles,
    // so it might never wipe the old text.
    if (indexPath.section == QvInfoSectionSubtitles && _screen.subtitlesLabel) {
        _screen.subtitlesLabel->setText(std::string());
        _screen.subtitlesLabel->setHidden(true);
    }
}

void QvMovieViewController::selectNextStream(int section) {
    if (!_decoder) return;
    const int rows = streamRows(*_decoder, section);
    // Also keeps the remainder below from dividing by zero.
    if (rows == 0) return;
    // Wraps past the last row: with two subtitle streams, row 2 gives (2 + 1) % 3 = 0, "Disable".
    // With a single audio stream, row 0 leads back to itself and selectStreamRow ignores it.
    selectStreamRow(IndexPath::indexPathForRow((selectedStreamRow(section) + 1) % rows, section));
}

}  // namespace qvplayer
