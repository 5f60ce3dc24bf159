/*
 * Serves history queries from the installation's configuration directory: List pages through the
 * change journal newest first, Show fetches one entry by id, and Revert undoes one entry. Each
 * call opens its own ChangeJournal on the config directory, so nothing is cached between calls.
 * Revert takes the installation lock before it reads anything and holds it through the revert, so
 * its check for later changes and its write see the same journal.
 */
#include "store/history/LocalHistory.h"

#include "store/history/JournalRevert.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "support/DirectoryLock.h"

#include <algorithm>

namespace kestrova {

StoreResult<HistoryPage> LocalHistory::List(const JournalFilter& filter, uint64_t before,
                                            std::size_t most) {
    // A request for zero entries still gets one, and a larger request than HistoryPageLimit is cut
    // to that limit.
    most = std::clamp<std::size_t>(most, 1, HistoryPageLimit);
    const ChangeJournal journal(installation_.Paths().ConfigDir);
    HistoryPage page;
    // The cursor bounds the segments read, so a deep page costs what the
    // first does.
    JournalFilter bounded = filter;
    // The tighter of the filter's own bound and the cursor wins; a before of 0 adds no bound,
    // which is how the first page is asked for.
    if (before != 0)
        bounded.beforeId = bounded.beforeId ? std::min(*bounded.beforeId, before) : before;
    // One entry past the page says whether another page follows.
    bool more = false;
    const Status read =
        journal.Read(bounded, JournalOrder::NewestFirst, [&](const JournalEntry& entry) {
            // The entry after a full page stops the read without being added; with most 20 the
            // callback sees 21 entries and the page holds 20.
            if (page.items.size() == most) {
                more = true;
                return false;
            }
            page.items.push_back(ListedHistoryItem(entry));
            return true;
        });
    if (!read)
        return read;
    if (more)
        page.nextBefore = page.items.back().id;
    return page;
}

StoreResult<std::optional<HistoryItem>> LocalHistory::Show(uint64_t id) {
    const ChangeJournal journal(installation_.Paths().ConfigDir);
    const auto found = journal.Find(id);
    if (!found)
        return found.status();
    // A missing entry is not an error here: it gives an empty optional, whereas Revert fails for
    // the same id.
    if (!found->has_value())
        return std::optional<HistoryItem>();
    return std::optional<HistoryItem>(ShownHistoryItem(**found));
}

StoreResult<HistoryRevertAnswer> LocalHistory::Revert(uint64_t id, bool force) {
    DirectoryLock lock;
    if (Status locked = LockInstallation(installation_.Paths(), lock); !locked)
        return locked;
    HistoryRevertAnswer answer;
    // With force the check for later changes is skipped and the revert goes straight ahead.
    if (!force) {
        const ChangeJournal journal(installation_.Paths().ConfigDir);
        const auto found = journal.Find(id);
        if (!found)
            return found.status();
        if (!found->has_value())
            return Status::Failure("there is no entry " + std::to_string(id) +
                                   " in the change history");
        auto later = FindLaterChanges(journal, **found);
        if (!later)
            return later.status();
        // Later changes stop the revert: the answer lists them with done left false, and the
        // caller may ask again with force.
        if (!later->empty()) {
            answer.later = std::move(*later);
            return answer;
        }
    }
    // A session's context, when one was given, makes the revert in its name; otherwise the
    // installation's own context is used.
    const auto reverted = RevertJournalEntry(
        context_ ? WriteTarget(installation_, *context_) : WriteTarget(installation_), id, force);
    if (!reverted)
        return reverted.status();
    answer.done = true;
    answer.entryId = reverted->entryId;
    answer.notes = reverted->notes;
    return answer;
}

} // namespace kestrova
