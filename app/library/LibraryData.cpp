// The library's data calls: providers, channel lists, favourites, recents and settings. Every
// value reaches SQL through a bound parameter; every change is one transaction.

#include <algorithm>
#include <cstdint>

#include "app/ChannelGroupsPool.h"
#include "app/library/JoinedTexts.h"
#include "app/library/Library.h"
#include "platform/foundation/ConsoleLog.h"

namespace app::library {

using platform::store::SqliteStatement;
using platform::store::SqliteTransaction;
using Step = SqliteStatement::Step;

namespace {

// The order here is a contract with providerFromRow, which reads by index: id is column 0 and
// account is column 15. A new column is safest at the end, since one put in the middle shifts
// every later index without any error from SQL.
const char* const kProviderColumns =
    "id, name, address, guide_addresses, playlist_guide_addresses, user_agent, enabled, built_in, "
    "last_fetched, last_attempt, last_error, channel_count, kind, user_name, remember_in_file, account";

// These texts are stored in the kind column, and updateProvider compares them with what is stored.
// "address" is also the schema's default for that column, so changing either text would need a
// migration of existing rows.
const char* kindText(ProviderKind kind) { return kind == ProviderKind::Xtream ? "xtream" : "address"; }

// Expects a row selected with kProviderColumns and standing on a Row step; nothing here checks the
// column count or order.
Provider providerFromRow(const SqliteStatement& row) {
    Provider provider;
    provider.id = row.columnInt64(0);
    provider.name = row.columnText(1);
    provider.address = row.columnText(2);
    provider.guideAddresses = splitTexts(row.columnText(3));
    provider.playlistGuideAddresses = splitTexts(row.columnText(4));
    provider.userAgent = row.columnText(5);
    provider.enabled = row.columnInt64(6) != 0;
    provider.isBuiltIn = row.columnInt64(7) != 0;
    // NULL leaves the optional unset, which keeps "no fetch yet" apart from a real time of 0.
    // updateProvider puts last_fetched back to NULL when the address changes.
    if (!row.columnIsNull(8)) provider.lastFetched = row.columnInt64(8);
    if (!row.columnIsNull(9)) provider.lastAttempt = row.columnInt64(9);
    provider.lastError = row.columnText(10);
    provider.channelCount = row.columnInt64(11);
    // A kind this version does not know is read as an address: it is never written back so.
    provider.kind = row.columnText(12) == "xtream" ? ProviderKind::Xtream : ProviderKind::Address;
    provider.userName = row.columnText(13);
    provider.rememberPasswordInFile = row.columnInt64(14) != 0;
    provider.account = row.columnText(15);
    return provider;
}

// Binds the channel's fields to parameters first..first+15, in the column order of
// kChannelColumns.
const char* const kChannelColumns =
    "channel_id, name, homepage, logo, url, user_agent, referrer, origin, guide_id, guide_shift, number, "
    "groups, catchup_mode, catchup_source, catchup_days, guide_name";

// Binding stops at the first failure and returns false, so the caller must not run the statement
// then. The order of the calls is what ties a field to its column: eleven optional texts, the
// groups at first+11, catchup at first+12 to first+14, and the guide name at first+15.
bool bindChannel(SqliteStatement& insert, int first, const Channel& channel) {
    int index = first;
    bool ok = insert.bindOptional(index++, channel.channelId()) && insert.bindOptional(index++, channel.channelName()) &&
              insert.bindOptional(index++, channel.channelHomepage()) &&
              insert.bindOptional(index++, channel.channelLogo()) && insert.bindOptional(index++, channel.channelUrl()) &&
              insert.bindOptional(index++, channel.channelUserAgent()) &&
              insert.bindOptional(index++, channel.channelReferrer()) &&
              insert.bindOptional(index++, channel.channelOrigin()) &&
              insert.bindOptional(index++, channel.channelGuideId()) &&
              insert.bindOptional(index++, channel.channelGuideShift()) &&
              insert.bindOptional(index++, channel.channelNumber());
    if (!ok) return false;
    // No groups is NULL, which also keeps the common case small.
    ok = channel.channelGroups().empty() ? insert.bindNull(index++)
                                         : insert.bind(index++, joinTexts(channel.channelGroups()));
    if (!ok) return false;
    const auto& catchup = channel.channelCatchup();
    // Both branches must use up exactly three parameters. With fewer in the NULL branch, the guide
    // name would land in a catchup column whenever a channel has no catchup.
    ok = catchup ? insert.bind(index++, catchup->mode) && insert.bind(index++, catchup->source) &&
                       insert.bind(index++, catchup->days)
                 : insert.bindNull(index++) && insert.bindNull(index++) && insert.bindNull(index++);
    return ok && insert.bindOptional(index++, channel.channelGuideName());
}

// The reading side of bindChannel: column n of kChannelColumns is the field bound at first+n.
// Absent texts come back as empty optionals, so a saved channel keeps the difference between
// missing and present fields.
std::shared_ptr<Channel> channelFromRow(const SqliteStatement& row, ChannelGroupsPool& groups) {
    auto channel = std::make_shared<Channel>();
    channel->setChannelId(row.columnOptionalText(0));
    channel->setChannelName(row.columnOptionalText(1));
    channel->setChannelHomepage(row.columnOptionalText(2));
    channel->setChannelLogo(row.columnOptionalText(3));
    channel->setChannelUrl(row.columnOptionalText(4));
    channel->setChannelUserAgent(row.columnOptionalText(5));
    channel->setChannelReferrer(row.columnOptionalText(6));
    channel->setChannelOrigin(row.columnOptionalText(7));
    channel->setChannelGuideId(row.columnOptionalText(8));
    channel->setChannelGuideShift(row.columnOptionalText(9));
    channel->setChannelNumber(row.columnOptionalText(10));
    if (!row.columnIsNull(11)) channel->setChannelGroups(groups.intern(splitTexts(row.columnText(11))));
    // The mode column alone decides, because bindChannel writes either all three catchup columns
    // or three NULLs.
    if (!row.columnIsNull(12))
        channel->setChannelCatchup(ChannelCatchup{row.columnText(12), row.columnText(13), row.columnText(14)});
    channel->setChannelGuideName(row.columnOptionalText(15));
    return channel;
}

// Shared by favourites() and recents(), which both select provider_id, identity, name and a time
// in this order; the time is added_at for one and played_at for the other. The query must already
// have its parameters bound, and the caller holds the lock.
std::vector<SavedChannel> savedChannels(SqliteStatement& query) {
    std::vector<SavedChannel> saved;
    while (query.step() == Step::Row)
        saved.push_back(SavedChannel{query.columnInt64(0), query.columnText(1), query.columnText(2), query.columnInt64(3)});
    return saved;
}

}  // namespace

// Each changing call asks this after taking the lock and before it opens a transaction or prepares
// a statement. The action completes the sentence "could not ...", so pass a verb phrase such as
// "add a provider".
bool Library::canWrite(const char* action) {
    if (!_readOnly) return true;
    platform::consoleLog("Library: could not %s: the library is read-only", action);
    return false;
}

// Reads the connection's error text at the moment of the call, so it must come before any further
// work on the database, which could replace that text.
void Library::logFailure(const char* action) {
    platform::consoleLog("Library: could not %s: %s", action, _db.errorMessage().c_str());
}

// --- providers

std::vector<Provider> Library::providers() {
    // The lock is held for the whole call, because the change count, the last row id and the error
    // text all belong to the one shared connection. Another thread's statement in between would
    // make them describe the wrong work.
    std::lock_guard lock(_mutex);
    std::vector<Provider> result;
    // Ordering by id as well settles ties, so providers with equal positions still come out in a
    // fixed order. moveProvider reads with the same ordering, which makes its indexes match this
    // list.
    SqliteStatement query(_db, std::string("SELECT ") + kProviderColumns + " FROM providers ORDER BY position, id");
    Step step;
    while ((step = query.step()) == Step::Row) result.push_back(providerFromRow(query));
    if (step == Step::Error) logFailure("read the providers");
    return result;
}

// Returns the id SQLite gave the new row; provider.id is not used. The fetch times, last error,
// channel count and account are not taken from the argument either, so a new provider starts with
// the schema's defaults for them.
std::optional<int64_t> Library::addProvider(const Provider& provider) {
    std::lock_guard lock(_mutex);
    if (!canWrite("add a provider")) return std::nullopt;
    SqliteTransaction transaction(_db);
    // The new provider goes to the end of the list: with positions 0, 1 and 2 taken it gets 3. In
    // an empty table MAX is NULL, and COALESCE turns that into 0.
    SqliteStatement insert(_db,
                           "INSERT INTO providers (position, name, address, guide_addresses, user_agent, enabled, built_in, "
                           "kind, user_name, remember_in_file) "
                           "VALUES ((SELECT COALESCE(MAX(position) + 1, 0) FROM providers), ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The transaction is tested first in the chain, so nothing is inserted if it did not begin.
    bool ok = transaction.isActive() && insert.bind(1, provider.name) && insert.bind(2, provider.address) &&
              insert.bind(3, joinTexts(provider.guideAddresses)) && insert.bind(4, provider.userAgent) &&
              insert.bind(5, int64_t{provider.enabled}) && insert.bind(6, int64_t{provider.isBuiltIn}) &&
              insert.bind(7, std::string(kindText(provider.kind))) && insert.bind(8, provider.userName) &&
              insert.bind(9, int64_t{provider.rememberPasswordInFile}) && insert.run();
    // Read straight after the insert, while the lock is held. If the insert failed the number
    // means nothing, and the test below keeps it from being returned.
    int64_t id = _db.lastInsertRowId();
    if (!ok || !transaction.commit()) {
        logFailure("add a provider");
        return std::nullopt;
    }
    return id;
}

// Runs in three steps whose order matters: reset the fetch state if the source changed, drop its
// channels, then write the new fields. The first step compares stored values with new ones, so
// after the update it would find no difference. Changing only the name, user agent, guides or
// enabled flag keeps the channel list.
bool Library::updateProvider(const Provider& provider) {
    std::lock_guard lock(_mutex);
    if (!canWrite("change a provider")) return false;
    auto fail = [this] {
        logFailure("change a provider");
        return false;
    };
    SqliteTransaction transaction(_db);
    if (!transaction.isActive()) return fail();
    // The list kept is the old address's: another address starts without one, so that a first
    // fetch that fails never shows the old playlist's channels under the new one.
    SqliteStatement forget(_db,
                           "UPDATE providers SET last_fetched = NULL, last_error = '', channel_count = 0, "
                           "playlist_guide_addresses = '', account = '' "
                           "WHERE id = ?1 AND (address IS NOT ?2 OR user_name IS NOT ?3 OR kind IS NOT ?4)");
    if (!forget.bind(1, provider.id) || !forget.bind(2, provider.address) || !forget.bind(3, provider.userName) ||
        !forget.bind(4, std::string(kindText(provider.kind))) || !forget.run())
        return fail();
    // Must be read before another change runs. A count of 1 means the provider exists and its
    // address, user name or kind differs; 0 means either nothing relevant changed or the id is
    // unknown, which the update below tells apart.
    if (_db.changes() == 1) {
        SqliteStatement clear(_db, "DELETE FROM channels WHERE provider_id = ?");
        if (!clear.bind(1, provider.id) || !clear.run()) return fail();
    }
    SqliteStatement update(_db,
                           "UPDATE providers SET name = ?, address = ?, guide_addresses = ?, user_agent = ?, enabled = ?, "
                           "kind = ?, user_name = ?, remember_in_file = ? WHERE id = ?");
    bool ok = update.bind(1, provider.name) && update.bind(2, provider.address) &&
              update.bind(3, joinTexts(provider.guideAddresses)) && update.bind(4, provider.userAgent) &&
              update.bind(5, int64_t{provider.enabled}) && update.bind(6, std::string(kindText(provider.kind))) &&
              update.bind(7, provider.userName) && update.bind(8, int64_t{provider.rememberPasswordInFile}) &&
              update.bind(9, provider.id) && update.run();
    if (!ok) return fail();
    // SQLite counts a matched row even if its values stay the same, so saving an unchanged
    // provider still counts 1 and succeeds.
    if (_db.changes() != 1) return false;  // no such provider
    if (!transaction.commit()) return fail();
    return true;
}

// One statement is a transaction of its own in SQLite, so none is opened here. An unknown id
// returns false without a log entry, as no database error took place.
bool Library::deleteProvider(int64_t id) {
    std::lock_guard lock(_mutex);
    if (!canWrite("delete a provider")) return false;
    // The channel list, favourites and recents go with it (ON DELETE CASCADE).
    SqliteStatement remove(_db, "DELETE FROM providers WHERE id = ?");
    bool ok = remove.bind(1, id) && remove.run();
    if (!ok) logFailure("delete a provider");
    // Rows removed by the cascade are not part of SQLite's change count, so this is 1 however many
    // channels went along.
    return ok && _db.changes() == 1;
}

// newIndex is the place in the list after the provider has been taken out, and a value past the
// end means last. With the order 5, 8, 9, moving 5 to index 1 first leaves 8, 9 and then gives 8,
// 5, 9.
bool Library::moveProvider(int64_t id, size_t newIndex) {
    std::lock_guard lock(_mutex);
    if (!canWrite("move a provider")) return false;
    SqliteTransaction transaction(_db);
    if (!transaction.isActive()) {
        logFailure("move a provider");
        return false;
    }
    std::vector<int64_t> order;
    SqliteStatement query(_db, "SELECT id FROM providers ORDER BY position, id");
    Step step;
    while ((step = query.step()) == Step::Row) order.push_back(query.columnInt64(0));
    auto found = std::find(order.begin(), order.end(), id);
    // An unknown id leaves here, before any position is written.
    if (step == Step::Error || found == order.end()) return false;
    order.erase(found);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(newIndex, order.size())), id);
    SqliteStatement update(_db, "UPDATE providers SET position = ? WHERE id = ?");
    // Every provider is renumbered from 0, not just the moved one, which also closes gaps left by
    // deletions.
    for (size_t position = 0; position < order.size(); ++position) {
        if (!update.bind(1, static_cast<int64_t>(position)) || !update.bind(2, order[position]) || !update.run()) {
            logFailure("move a provider");
            return false;
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next round depends on this.
        update.reset();
    }
    if (!transaction.commit()) {
        logFailure("move a provider");
        return false;
    }
    return true;
}

// The account text has its own call because updateProvider does not store provider.account; it
// only empties the column when the source changes.
bool Library::saveProviderAccount(int64_t providerId, const std::string& account) {
    std::lock_guard lock(_mutex);
    if (!canWrite("save an account")) return false;
    SqliteStatement update(_db, "UPDATE providers SET account = ? WHERE id = ?");
    const bool ok = update.bind(1, account) && update.bind(2, providerId) && update.run();
    if (!ok) logFailure("save an account");
    return ok && _db.changes() == 1;
}

// --- channel lists

bool Library::saveChannels(int64_t providerId, const ChannelList& channels,
                           const std::vector<std::string>& playlistGuideAddresses, int64_t at) {
    std::lock_guard lock(_mutex);
    if (!canWrite("save a channel list")) return false;
    auto fail = [this] {
        logFailure("save a channel list");
        return false;
    };
    SqliteTransaction transaction(_db);
    if (!transaction.isActive()) return fail();

    // Null entries are left out of the count just as the insert loop skips them, so channel_count
    // equals the number of rows written.
    int64_t count = std::count_if(channels.begin(), channels.end(), [](const auto& channel) { return channel != nullptr; });
    // The provider is updated before its channels are touched, so an unknown id is noticed while
    // the old list is still whole. ?1 appears twice: a successful fetch is also the latest
    // attempt, and it clears the last error.
    SqliteStatement update(_db,
                           "UPDATE providers SET last_fetched = ?1, last_attempt = ?1, last_error = '', "
                           "playlist_guide_addresses = ?2, channel_count = ?3 WHERE id = ?4");
    if (!update.bind(1, at) || !update.bind(2, joinTexts(playlistGuideAddresses)) || !update.bind(3, count) ||
        !update.bind(4, providerId) || !update.run())
        return fail();
    if (_db.changes() != 1) return false;  // no such provider

    // The old rows must go first: the new list starts again at position 0, and (provider_id,
    // position) is the primary key.
    SqliteStatement clear(_db, "DELETE FROM channels WHERE provider_id = ?");
    if (!clear.bind(1, providerId) || !clear.run()) return fail();

    // One statement for the whole list, reset between rows.
    SqliteStatement insert(_db, std::string("INSERT INTO channels (provider_id, position, ") + kChannelColumns +
                                    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Counts stored channels, not places in the input: a list of A, null, B is saved at positions
    // 0 and 1. The paged channels() relies on there being no gaps.
    int64_t position = 0;
    for (const auto& channel : channels) {
        if (!channel) continue;
        // Parameters 1 and 2 are the provider and position, so the channel's sixteen fields fill 3
        // to 18, matching the eighteen placeholders above.
        if (!insert.bind(1, providerId) || !insert.bind(2, position++) || !bindChannel(insert, 3, *channel) ||
            !insert.run())
            return fail();
        insert.reset();
    }
    if (!transaction.commit()) return fail();
    return true;
}

// Touches only the attempt time and the error. last_fetched and the channel rows stay, so the last
// good list can still be shown after a failed refresh.
bool Library::recordFetchFailure(int64_t providerId, const std::string& error, int64_t at) {
    std::lock_guard lock(_mutex);
    if (!canWrite("record a failed fetch")) return false;
    SqliteStatement update(_db, "UPDATE providers SET last_attempt = ?, last_error = ? WHERE id = ?");
    bool ok = update.bind(1, at) && update.bind(2, error) && update.bind(3, providerId) && update.run();
    if (!ok) logFailure("record a failed fetch");
    return ok && _db.changes() == 1;
}

// Takes no lock itself, since the overload it calls does.
ChannelList Library::channels(int64_t providerId) {
    return channels(providerId, 0, static_cast<size_t>(INT64_MAX));
}

ChannelList Library::channels(int64_t providerId, size_t first, size_t count) {
    std::lock_guard lock(_mutex);
    ChannelList result;
    // Positions run from 0 without gaps: the primary key finds `first` at once.
    SqliteStatement query(_db, std::string("SELECT ") + kChannelColumns +
                                   " FROM channels WHERE provider_id = ? AND position >= ? ORDER BY position LIMIT ?");
    // SQLite integers are signed. Without the clamp a huge size_t would turn negative, and a
    // negative LIMIT means no limit at all. For ordinary values nothing changes: first 100 and
    // count 50 read positions 100 to 149.
    const auto clamp = [](size_t value) { return static_cast<int64_t>(std::min<size_t>(value, INT64_MAX)); };
    if (!query.bind(1, providerId) || !query.bind(2, clamp(first)) || !query.bind(3, clamp(count))) return result;
    Step step;
    // One pool serves the whole read, so the group lists of all its rows go through the same
    // place.
    ChannelGroupsPool groups;
    while ((step = query.step()) == Step::Row) result.push_back(channelFromRow(query, groups));
    // A list cut short by an error is dropped, so a caller does not take part of it for the whole.
    // An empty result can therefore mean a failed read as well as no channels.
    if (step == Step::Error) {
        logFailure("read a channel list");
        return ChannelList();
    }
    return result;
}

// --- favourites and recents

std::vector<SavedChannel> Library::favourites() {
    std::lock_guard lock(_mutex);
    // seq grows as rows are added, so favourites come out oldest first, independent of the clock
    // value in added_at.
    SqliteStatement query(_db, "SELECT provider_id, identity, name, added_at FROM favourites ORDER BY seq");
    return savedChannels(query);
}

// The result says whether the database accepted the change, not whether a row changed: removing a
// channel that is not a favourite returns true.
bool Library::setFavourite(int64_t providerId, const std::string& identity, const std::string& name, bool favourite,
                           int64_t at) {
    std::lock_guard lock(_mutex);
    if (!canWrite("change a favourite")) return false;
    bool ok;
    if (favourite) {
        // Adding a favourite again refreshes only its name. One added at 100 and set again at 200
        // keeps added_at 100 and its seq, and so its place in the list.
        SqliteStatement insert(_db,
                               "INSERT INTO favourites (provider_id, identity, name, added_at) VALUES (?, ?, ?, ?) "
                               "ON CONFLICT (provider_id, identity) DO UPDATE SET name = excluded.name");
        ok = insert.bind(1, providerId) && insert.bind(2, identity) && insert.bind(3, name) && insert.bind(4, at) &&
             insert.run();
    } else {
        SqliteStatement remove(_db, "DELETE FROM favourites WHERE provider_id = ? AND identity = ?");
        ok = remove.bind(1, providerId) && remove.bind(2, identity) && remove.run();
    }
    if (!ok) logFailure("change a favourite");
    return ok;
}

std::vector<SavedChannel> Library::recents() {
    std::lock_guard lock(_mutex);
    // Newest play first. addRecent already trims the table, but the LIMIT holds the bound even if
    // the table contains more rows.
    SqliteStatement query(_db, "SELECT provider_id, identity, name, played_at FROM recents ORDER BY seq DESC LIMIT ?");
    if (!query.bind(1, static_cast<int64_t>(kMaxRecents))) return {};
    return savedChannels(query);
}

bool Library::addRecent(int64_t providerId, const std::string& identity, const std::string& name, int64_t at) {
    std::lock_guard lock(_mutex);
    if (!canWrite("add a recent channel")) return false;
    auto fail = [this] {
        logFailure("add a recent channel");
        return false;
    };
    SqliteTransaction transaction(_db);
    if (!transaction.isActive()) return fail();
    // Deleted and inserted again, so that its seq is the highest: the list's order is the
    // order of plays, whatever the clock said.
    SqliteStatement remove(_db, "DELETE FROM recents WHERE provider_id = ? AND identity = ?");
    if (!remove.bind(1, providerId) || !remove.bind(2, identity) || !remove.run()) return fail();
    // SQLite gives the new row the highest seq in the table plus one. With A, B and C at 4, 5 and
    // 6, playing B removes 5 and adds 7. Without the delete above, the unique (provider_id,
    // identity) would make this insert fail.
    SqliteStatement insert(_db, "INSERT INTO recents (provider_id, identity, name, played_at) VALUES (?, ?, ?, ?)");
    if (!insert.bind(1, providerId) || !insert.bind(2, identity) || !insert.bind(3, name) || !insert.bind(4, at) ||
        !insert.run())
        return fail();
    // Runs after the insert so that the new play counts towards the limit and the lowest seq drops
    // out. The limit covers all providers together, and with fewer rows than that nothing is
    // deleted.
    SqliteStatement trim(_db, "DELETE FROM recents WHERE seq NOT IN (SELECT seq FROM recents ORDER BY seq DESC LIMIT ?)");
    if (!trim.bind(1, static_cast<int64_t>(kMaxRecents)) || !trim.run()) return fail();
    if (!transaction.commit()) return fail();
    return true;
}

// --- settings

std::optional<std::string> Library::setting(const std::string& key) {
    std::lock_guard lock(_mutex);
    SqliteStatement query(_db, "SELECT value FROM settings WHERE key = ?");
    // A missing key and a failed read both give nullopt, so the caller falls back the same way. A
    // setting stored as empty text is still a value and is returned as one.
    if (!query.bind(1, key) || query.step() != Step::Row) return std::nullopt;
    return query.columnText(0);
}

bool Library::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(_mutex);
    if (!canWrite("change a setting")) return false;
    // key is the primary key, so one statement covers both a new setting and a changed one, with
    // no need to look first.
    SqliteStatement upsert(_db,
                           "INSERT INTO settings (key, value) VALUES (?, ?) "
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    bool ok = upsert.bind(1, key) && upsert.bind(2, value) && upsert.run();
    if (!ok) logFailure("change a setting");
    return ok;
}

}  // namespace app::library
