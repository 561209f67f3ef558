/*
 * Looks up translations in an immutable table reached through a mutex-guarded shared pointer.
 * Installing a table swaps the pointer; a lookup copies the pointer under the lock and searches
 * after releasing it, so it finishes on the table it began with.
 */
#include "platform/foundation/LocalizedString.h"

#include <memory>
#include <mutex>

namespace platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const Table>& currentTable() {
    static std::shared_ptr<const Table> table = std::make_shared<Table>();
    return table;
}

}  // namespace

std::string localizedString(std::string_view key) {
    std::shared_ptr<const Table> table;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        table = currentTable();
    }
    const auto found = table->find(key);
    // An entry with empty text counts as untranslated.
    if (found == table->end() || found->second.empty()) return std::string(key);
    return found->second;
}

void setLocalizedStrings(Table table) {
    auto shared = std::make_shared<const Table>(std::move(table));
    std::lock_guard<std::mutex> lock(tableMutex());
    currentTable() = std::move(shared);
}

}  // namespace platform
