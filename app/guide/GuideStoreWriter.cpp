/*
 * Writes one source's guide while it is being read, without disturbing the guide that readers see.
 * Channels and programmes are buffered and go to the database in batches, under a generation that
 * is not yet current. finish writes the last batch, clears away what the new rows replace and
 * makes the generation current, in a single transaction. A failure on the way is remembered: later
 * rows are ignored and finish gives false. A write that fails or is dropped has its generation
 * deleted, including the batches already committed.
 */
#include "app/guide/GuideStoreWriter.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "app/guide/GuideSchema.h"
#include "app/library/JoinedTexts.h"
#include "platform/foundation/ConsoleLog.h"

namespace app::guide {

using platform::store::SqliteDatabase;
using platform::store::SqliteStatement;
using platform::store::SqliteTransaction;
using Step = SqliteStatement::Step;

namespace {

constexpr int64_t kLastSequence = 0xFFFFFFFFLL;  // a generation's rowids hold 2^32 programmes

class GuideStoreWriter final : public GuideStore::Writer {
public:
    // The statements are prepared once and reused for each row. If one could not be prepared the
    // writer starts out failed, so it takes in nothing and its finish is false.
    GuideStoreWriter(SqliteDatabase& db, GuideWriteTarget target)
        : _db(db),
          _target(std::move(target)),
          _insertChannel(db, "INSERT OR REPLACE INTO channels (generation, channel_id, position, names, icon)"
                             " VALUES (?1, ?2, ?3, ?4, ?5)"),
          _insertProgramme(db, "INSERT INTO programmes (id, channel_id, start, stop, title, sub_title, description,"
                               " categories, episode, icon, rating, catchup_id)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
          _addCount(db, "UPDATE generations SET programme_count = programme_count + ?2 WHERE id = ?1") {
        _programmes.reserve(GuideStore::kProgrammesPerTransaction);
        if (!_insertChannel.isValid() || !_insertProgramme.isValid() || !_addCount.isValid()) fail();
    }

    // Only for a writer dropped without finish; finish has either made the generation current or
    // discarded it itself.
    ~GuideStoreWriter() override {
        if (!_finished) discard();
    }

    void channel(const GuideChannel& channel) override {
        if (_finished || _failed) return;
        _channels.push_back(channel);
        // flush writes both buffers, so whichever fills first takes the other along.
        if (_channels.size() >= GuideStore::kProgrammesPerTransaction) flush();
    }

    void programme(Programme&& programme) override {
        if (_finished || _failed) return;
        _programmes.push_back(std::move(programme));
        if (_programmes.size() >= GuideStore::kProgrammesPerTransaction) flush();
    }

    bool finish(bool complete, const std::string& error) override {
        if (_finished) return false;
        // Set before the work, so that a second call gives false and the destructor does not
        // delete a generation that has just been made current.
        _finished = true;
        if (!_failed && makeCurrent(complete, error)) return true;
        discard();
        return false;
    }

private:
    // Logs the first failure only and frees the buffers. Batches committed earlier stay in the
    // database, unseen by readers, until discard removes them.
    void fail() {
        if (!_failed)
            platform::consoleLog("Guide store: writing a guide failed: %s", _db.errorMessage().c_str());
        _failed = true;
        _channels.clear();
        _programmes.clear();
    }

    void flush() {
        SqliteTransaction transaction(_db);
        if (!transaction.isActive() || !writeBuffered() || !transaction.commit()) fail();
    }

    // Writes the buffered rows inside the caller's transaction.
    bool writeBuffered() {
        for (const auto& channel : _channels) {
            bool ok = _insertChannel.bind(1, _target.generation) && _insertChannel.bind(2, channel.id) &&
                      _insertChannel.bind(3, _nextChannelPosition++) &&
                      _insertChannel.bind(4, library::joinTexts(channel.displayNames)) &&
                      _insertChannel.bind(5, channel.icon) && _insertChannel.run();
            // Reset before the result is looked at, so the statement is ready for the next row and
            // does not stay open after a failure.
            _insertChannel.reset();
            if (!ok) return false;
        }
        for (const auto& programme : _programmes) {
            // One more would carry into the upper 32 bits of the rowid, and the row would count as
            // the next generation's.
            if (_nextSequence > kLastSequence) return false;
            SqliteStatement& insert = _insertProgramme;
            // _nextSequence runs on across batches: after a first batch of 10000 programmes, the
            // second begins at sequence 10000. Reusing a number would collide with a stored rowid.
            bool ok = insert.bind(1, firstProgrammeRowId(_target.generation) + _nextSequence++) &&
                      insert.bind(2, programme.channel) && insert.bind(3, programme.start) &&
                      (programme.stop ? insert.bind(4, *programme.stop) : insert.bindNull(4)) &&
                      insert.bind(5, programme.title) && insert.bind(6, programme.subTitle) &&
                      insert.bind(7, programme.description) &&
                      insert.bind(8, library::joinTexts(programme.categories)) && insert.bind(9, programme.episode) &&
                      insert.bind(10, programme.icon) && insert.bind(11, programme.rating) &&
                      insert.bind(12, programme.catchupId) && insert.run();
            insert.reset();
            if (!ok) return false;
            _channelsWithProgrammes.insert(programme.channel);
        }
        // Added in the same transaction as the rows, so the count matches what is committed. A
        // guide of 25000 programmes adds 10000 twice in flush and 5000 in makeCurrent.
        if (!_programmes.empty()) {
            bool ok = _addCount.bind(1, _target.generation) &&
                      _addCount.bind(2, static_cast<int64_t>(_programmes.size())) && _addCount.run();
            _addCount.reset();
            if (!ok) return false;
        }
        _channels.clear();
        _programmes.clear();
        return true;
    }

    // In one transaction: the last batch, what the new generation replaces, the generation made
    // current and the source's record. Readers see all of it or none.
    bool makeCurrent(bool complete, const std::string& error) {
        SqliteTransaction transaction(_db);
        if (!transaction.isActive() || !writeBuffered()) return false;
        // There may be more than one, as a read that stopped part way leaves older generations
        // current beside its own.
        std::vector<int64_t> older;
        {
            SqliteStatement select(_db, "SELECT id FROM generations WHERE source_id = ?1 AND is_current AND id <> ?2");
            select.bind(1, _target.sourceId);
            select.bind(2, _target.generation);
            while (select.step() == Step::Row) older.push_back(select.columnInt64(0));
        }
        for (int64_t generation : older) {
            if (!(complete ? deleteGeneration(_db, generation) : keepWhatWasNotReached(generation))) return false;
        }
        SqliteStatement current(_db, "UPDATE generations SET is_current = 1 WHERE id = ?1");
        // No row: the source was dropped while its guide was being read.
        if (!current.bind(1, _target.generation) || !current.run() || _db.changes() != 1) return false;
        // Comes after the update above, so it also takes the new generation when nothing was
        // written to it, along with older ones that keepWhatWasNotReached has emptied.
        SqliteStatement empty(_db,
                              "DELETE FROM generations WHERE source_id = ?1 AND is_current AND programme_count = 0"
                              " AND NOT EXISTS (SELECT 1 FROM channels c WHERE c.generation = generations.id)");
        if (!empty.bind(1, _target.sourceId) || !empty.run()) return false;
        if (complete) {
            SqliteStatement record(_db,
                                   "UPDATE sources SET fetched_at = ?2, attempted_at = ?2, etag = ?3, last_modified = ?4,"
                                   " error = '' WHERE id = ?1");
            if (!record.bind(1, _target.sourceId) || !record.bind(2, _target.at) || !record.bind(3, _target.etag) ||
                !record.bind(4, _target.lastModified) || !record.run())
                return false;
        } else {
            // fetched_at, etag and last_modified keep describing the last complete read.
            SqliteStatement record(_db, "UPDATE sources SET attempted_at = ?2, error = ?3 WHERE id = ?1");
            if (!record.bind(1, _target.sourceId) || !record.bind(2, _target.at) || !record.bind(3, error) ||
                !record.run())
                return false;
        }
        return transaction.commit();
    }

    // A read that stopped part way: an older generation loses the programmes of the channels
    // that got new ones, and the channels sent again.
    bool keepWhatWasNotReached(int64_t generation) {
        // "+id": the channel's index entries are few; a range of the generation's rowids is not.
        SqliteStatement remove(_db, "DELETE FROM programmes WHERE channel_id = ?1 AND +id BETWEEN ?2 AND ?3");
        // If the older generation has 50 programmes of channel A and 30 of B, and the new one got
        // some for A, then 50 are removed, the count goes from 80 to 30, and B stays readable from
        // the older generation.
        int64_t removed = 0;
        for (const auto& channel : _channelsWithProgrammes) {
            bool ok = remove.bind(1, channel) && remove.bind(2, firstProgrammeRowId(generation)) &&
                      remove.bind(3, lastProgrammeRowId(generation)) && remove.run();
            remove.reset();
            if (!ok) return false;
            removed += _db.changes();
        }
        SqliteStatement count(_db, "UPDATE generations SET programme_count = max(programme_count - ?2, 0) WHERE id = ?1");
        if (!count.bind(1, generation) || !count.bind(2, removed) || !count.run()) return false;
        // Goes by the channel rows of the new generation, which makeCurrent has written by now. A
        // channel sent again without programmes loses its old row here but keeps its old
        // programmes.
        SqliteStatement channels(_db,
                                 "DELETE FROM channels WHERE generation = ?1"
                                 " AND channel_id IN (SELECT channel_id FROM channels WHERE generation = ?2)");
        return channels.bind(1, generation) && channels.bind(2, _target.generation) && channels.run();
    }

    // Deletes what this writer wrote.
    void discard() {
        _channels.clear();
        _programmes.clear();
        // Rolling back is not enough, since earlier batches have been committed; they are deleted
        // in a transaction of their own.
        SqliteTransaction transaction(_db);
        // Left behind on failure, it stays invisible until the source's next write drops it.
        if (!transaction.isActive() || !deleteGeneration(_db, _target.generation) || !transaction.commit())
            platform::consoleLog("Guide store: an unfinished guide could not be dropped: %s", _db.errorMessage().c_str());
    }

    SqliteDatabase& _db;
    const GuideWriteTarget _target;
    SqliteStatement _insertChannel;
    SqliteStatement _insertProgramme;
    SqliteStatement _addCount;
    std::vector<GuideChannel> _channels;
    std::vector<Programme> _programmes;
    // Collected over the whole write, not per batch, because keepWhatWasNotReached needs each
    // channel that got a programme.
    std::unordered_set<std::string> _channelsWithProgrammes;
    int64_t _nextSequence = 0;
    int64_t _nextChannelPosition = 0;
    bool _failed = false;
    bool _finished = false;
};

}  // namespace

// The writer holds a reference to `db`, which therefore has to outlive it.
std::unique_ptr<GuideStore::Writer> makeGuideStoreWriter(SqliteDatabase& db, GuideWriteTarget target) {
    return std::make_unique<GuideStoreWriter>(db, std::move(target));
}

}  // namespace app::guide
