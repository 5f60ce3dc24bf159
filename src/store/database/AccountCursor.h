#pragma once
// TAccountCursor: the 3296-byte block that one listing of a domain's accounts
// uses from open to close, in the layout the account database library and the
// remote link share: the current record at 0, the open flag at 2848, the slot
// of the open users.cfg from 2852, the position of the current record at 3184
// (-1 before the first), the number of records at 3188, the domain name at
// 3196 (up to 95 characters) and the caller's option byte at 3292. Bytes that
// nothing here uses are carried as they are.
//
// AccountListing owns a cursor together with what its back end keeps open
// between the calls (in the file modes the open users.cfg), and closes it when
// it goes out of scope:
//
//     AccountListing listing;
//     if (Status opened = OpenAccounts(installation, "example.com", listing,
//                                      AccountListingOptions::Skipping(40));
//         !opened) ...
//     while (listing.Next())
//         Show(listing.Position(), listing.Record());
//     if (listing.Failed()) ... listing.FailureMessage()

#include "store/accounts/AccountRecord.h"
#include "support/ByteRecord.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

constexpr std::size_t AccountCursorSize = 3296;
constexpr std::size_t AccountCursorDomainCapacity = 95;

class TAccountCursor : public ByteRecord<AccountCursorSize> {
public:
    static constexpr uint32_t RecordOffset = 0;
    static constexpr uint32_t OpenFlagOffset = 2848;
    // Where the library keeps its open file; this program keeps its own state
    // outside the block and leaves these bytes alone.
    static constexpr uint32_t FileSlotOffset = 2852;
    static constexpr uint32_t FileSlotSize = 332;
    static constexpr uint32_t PositionOffset = 3184;
    static constexpr uint32_t TotalOffset = 3188;
    static constexpr uint32_t DomainNameOffset = 3196;
    static constexpr uint32_t OptionOffset = 3292;

    // The current record (a copy).
    TAccountRecord Record() const;
    void SetRecord(const TAccountRecord& record);
    // The record's bytes inside the block, for reading straight into it.
    std::span<uint8_t, AccountRecordSize> RecordBytes() {
        return std::span<uint8_t, AccountRecordSize>(Data() + RecordOffset, AccountRecordSize);
    }
    std::span<const uint8_t, AccountRecordSize> RecordBytes() const {
        return std::span<const uint8_t, AccountRecordSize>(Data() + RecordOffset,
                                                           AccountRecordSize);
    }

    bool IsOpen() const { return Bool(OpenFlagOffset); }
    void SetOpen(bool open) { SetBool(OpenFlagOffset, open); }
    int32_t Position() const { return I32(PositionOffset); }
    void SetPosition(int32_t position) { SetI32(PositionOffset, position); }
    int32_t Total() const { return I32(TotalOffset); }
    void SetTotal(int32_t total) { SetI32(TotalOffset, total); }
    std::string DomainName() const { return Text(DomainNameOffset, AccountCursorDomainCapacity); }
    void SetDomainName(std::string_view name) {
        SetText(DomainNameOffset, AccountCursorDomainCapacity, name);
    }
    uint8_t Option() const { return U8(OptionOffset); }
    void SetOption(uint8_t option) { SetU8(OptionOffset, option); }
};
static_assert(sizeof(TAccountCursor) == AccountCursorSize);

// How a listing starts.
struct AccountListingOptions {
    // Records passed over before the first one returned (paging): the first
    // Next() returns the record at this position. A skip at or beyond the
    // number of records gives an empty listing.
    int32_t skip = 0;
    // A condition in the account database's query language (the tree's
    // search); the file modes ignore it.
    std::string filter;
    // The caller's option byte, carried in the cursor for the library.
    uint8_t option = 0;
    // The most records the caller reads (its page), 0 when it does not say.
    // A listing over the remote link asks the server for no more than that
    // ahead and ends there.
    int32_t limit = 0;
    // The caller reads only the kind (with the list server flag), the name
    // and comment, the aliases and the username of each record (a listing's
    // lines): a file listing then unscrambles only those bytes, and the rest
    // of the cursor's record reads as zeros. Other back ends fill the whole
    // record as always.
    bool summaryOnly = false;

    static AccountListingOptions Skipping(int32_t records) {
        AccountListingOptions options;
        options.skip = records;
        return options;
    }
};

class AccountListing {
public:
    // What a back end keeps open between the calls of one listing.
    class Source {
    public:
        virtual ~Source() = default;
        // Reads the next record into the cursor's record and advances its
        // position; false at the end and after a failure.
        virtual bool Next(TAccountCursor& cursor) = 0;
        // Releases what the listing holds (called once).
        virtual void Close(TAccountCursor& cursor) = 0;
        // Why the listing stopped early; empty when it did not.
        virtual std::string FailureMessage() const = 0;
    };

    AccountListing() = default;
    ~AccountListing();
    AccountListing(const AccountListing&) = delete;
    AccountListing& operator=(const AccountListing&) = delete;
    AccountListing(AccountListing&& other) noexcept;
    AccountListing& operator=(AccountListing&& other) noexcept;

    // Used by the back ends: closes what was open, fills the cursor's domain,
    // total, option and position, sets the open flag and keeps `source`.
    void Start(std::unique_ptr<Source> source, std::string_view domain, int32_t total,
               int32_t position, uint8_t option);

    bool IsOpen() const { return source_ != nullptr; }
    // Moves to the next record: true when the cursor now holds it, false at the
    // end (or when the listing is not open, or a read failed: see Failed()).
    [[nodiscard]] bool Next();
    // Ends the listing and clears the open flag; the cursor keeps its last
    // record. Harmless when it is not open.
    void Close();

    // True when the listing stopped because a read failed rather than at the
    // end of the records.
    bool Failed() const { return !failure_.empty(); }
    const std::string& FailureMessage() const { return failure_; }

    TAccountCursor& Cursor() { return cursor_; }
    const TAccountCursor& Cursor() const { return cursor_; }
    TAccountRecord Record() const { return cursor_.Record(); }
    int32_t Position() const { return cursor_.Position(); }
    int32_t Total() const { return cursor_.Total(); }
    // The domain as the domain table spells it.
    std::string Domain() const { return cursor_.DomainName(); }

private:
    TAccountCursor cursor_;
    std::unique_ptr<Source> source_;
    std::string failure_;
};

} // namespace kestrova
