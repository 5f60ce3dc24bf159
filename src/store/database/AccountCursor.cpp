/*
 * Copies account records in and out of the cursor block and manages the lifetime of one listing.
 * Start closes any earlier source, fills the cursor's header fields and takes ownership of the new
 * source. Next asks that source for each record and keeps the first failure message it reports.
 * Close releases the source once and clears the open flag; the destructor and move assignment both
 * run it.
 */
#include "store/database/AccountCursor.h"

#include <cstring>
#include <utility>

namespace kestrova {

TAccountRecord TAccountCursor::Record() const {
    TAccountRecord record;
    // The record starts at RecordOffset (0) and spans AccountRecordSize bytes; the rest of the
    // block is not touched.
    std::memcpy(record.Data(), Data() + RecordOffset, AccountRecordSize);
    return record;
}

void TAccountCursor::SetRecord(const TAccountRecord& record) {
    std::memcpy(Data() + RecordOffset, record.Data(), AccountRecordSize);
}

AccountListing::~AccountListing() {
    Close();
}

AccountListing::AccountListing(AccountListing&& other) noexcept
    : cursor_(other.cursor_), source_(std::move(other.source_)),
      failure_(std::move(other.failure_)) {
    // The moved-from object's source pointer is now null, so its cursor copy is marked closed and
    // its own Close releases nothing.
    other.cursor_.SetOpen(false);
}

AccountListing& AccountListing::operator=(AccountListing&& other) noexcept {
    if (this != &other) {
        // This object's current source is released before the incoming one replaces it.
        Close();
        cursor_ = other.cursor_;
        source_ = std::move(other.source_);
        failure_ = std::move(other.failure_);
        other.cursor_.SetOpen(false);
    }
    return *this;
}

void AccountListing::Start(std::unique_ptr<Source> source, std::string_view domain, int32_t total,
                           int32_t position, uint8_t option) {
    Close();
    // A message from an earlier listing must not make the new one report Failed().
    failure_.clear();
    cursor_.SetDomainName(domain);
    cursor_.SetTotal(total);
    cursor_.SetPosition(position);
    cursor_.SetOption(option);
    source_ = std::move(source);
    // Without a source the listing starts closed, and Next returns false at once.
    cursor_.SetOpen(source_ != nullptr);
}

bool AccountListing::Next() {
    if (!source_)
        return false;
    if (source_->Next(cursor_))
        return true;
    // Only the first message is kept; at a normal end the source reports an empty message, so
    // Failed() stays false.
    if (failure_.empty())
        failure_ = source_->FailureMessage();
    return false;
}

void AccountListing::Close() {
    if (source_) {
        // The source is given the cursor so the back end can release what it keeps in the block.
        source_->Close(cursor_);
        source_.reset();
    }
    cursor_.SetOpen(false);
}

} // namespace kestrova
