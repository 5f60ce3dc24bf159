#include "store/history/JournalBatch.h"

#include "store/history/StoreJournal.h"

namespace kestrova {

namespace {

JournalBatch*& CurrentBatch() {
    thread_local JournalBatch* batch = nullptr;
    return batch;
}

} // namespace

JournalBatch::JournalBatch(std::string_view configDir, std::string summary)
    : configDir_(configDir), summary_(std::move(summary)), outer_(CurrentBatch()) {
    CurrentBatch() = this;
}

JournalBatch::~JournalBatch() {
    if (!committed_)
        (void)Commit();
    CurrentBatch() = outer_;
}

JournalBatch* JournalBatch::Current() {
    return CurrentBatch();
}

void JournalBatch::Add(std::vector<JournalObject> objects) {
    for (JournalObject& object : objects)
        objects_.push_back(std::move(object));
}

uint64_t JournalBatch::Commit() {
    committed_ = true;
    // The entry goes to the journal itself, not into this batch again.
    CurrentBatch() = outer_;
    const uint64_t id = JournalChange(configDir_, summary_, std::move(objects_));
    objects_.clear();
    CurrentBatch() = this;
    return id;
}

} // namespace kestrova
