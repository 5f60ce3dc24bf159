/*
 * Keeps a per-thread chain of open batches, linked through outer_, with CurrentBatch as its
 * innermost. The constructor makes a batch current, and the destructor commits anything left and
 * makes the outer one current again. Commit hands the gathered objects to JournalChange.
 * CommitOpen commits every open batch, innermost outward, and leaves each one open.
 */
#include "store/history/JournalBatch.h"

#include "store/history/StoreJournal.h"

#include <algorithm>

namespace kestrova {

namespace {

JournalBatch*& CurrentBatch() {
    thread_local JournalBatch* batch = nullptr;
    return batch;
}

} // namespace

JournalBatch::JournalBatch(std::string_view configDir, std::string summary, WriteContext context)
    : configDir_(configDir), summary_(std::move(summary)), context_(std::move(context)),
      outer_(CurrentBatch()) {
    CurrentBatch() = this;
}

JournalBatch::~JournalBatch() {
    if (!committed_)
        (void)Commit();
    // Batches must end in the reverse order of their opening, or the thread's current batch points
    // at one already gone.
    CurrentBatch() = outer_;
}

JournalBatch* JournalBatch::Current() {
    return CurrentBatch();
}

void JournalBatch::Add(std::vector<JournalObject> objects, std::string_view summary,
                       bool flush) {
    flush_ = flush_ || flush;
    for (JournalObject& object : objects)
        objects_.push_back(std::move(object));
    if (!summary.empty() &&
        std::find(summaries_.begin(), summaries_.end(), summary) == summaries_.end())
        summaries_.emplace_back(summary);
}

uint64_t JournalBatch::Commit() {
    committed_ = true;
    // The entry goes to the journal itself, not into this batch again.
    CurrentBatch() = outer_;
    std::string summary = summary_;
    if (summary.empty()) {
        for (const std::string& part : summaries_)
            summary += (summary.empty() ? "" : "; ") + part;
    }
    const uint64_t id = JournalChange(context_, configDir_, summary, std::move(objects_), flush_);
    objects_.clear();
    summaries_.clear();
    flush_ = false;
    // Current again after the append, so changes made after a mid-way Commit still join this batch
    // until it is destroyed.
    CurrentBatch() = this;
    // Nothing gathered since an entry appended early (CommitOpen): that
    // entry is this batch's.
    if (id != 0)
        lastId_ = id;
    return lastId_;
}

void JournalBatch::CommitOpen() {
    JournalBatch* const innermost = CurrentBatch();
    for (JournalBatch* batch = innermost; batch != nullptr;) {
        JournalBatch* const outer = batch->outer_;
        const bool committed = batch->committed_;
        (void)batch->Commit();
        // Still open: what it gathers next is appended when it ends.
        batch->committed_ = committed;
        batch = outer;
    }
    CurrentBatch() = innermost;
}

void JournalBatch::Discard() {
    committed_ = true;
    objects_.clear();
    summaries_.clear();
    flush_ = false;
}

} // namespace kestrova
