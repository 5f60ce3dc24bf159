#pragma once
// The mailbox names and passwords that a domain's logins can meet, read once,
// so that many new accounts of that domain (an import of thousands of rows)
// are checked for a mailbox/password clash without reading every other
// domain's users.cfg again for each of them.
//
// Clash() answers exactly as MailboxPasswordClash (AccountOperations.h) would
// for the files as they were read: the same domains (a domain with a binding
// list meets only the domains sharing one of its addresses), the same letter
// case rule for mailbox names, passwords compared byte for byte, and in the
// domain's own file the account that `aliases` names does not count.
//
// The files are read on the first check that needs them, so an import that
// checks nothing reads nothing. Accounts about to be stored are counted in with
// Add(). Refresh() rereads the part of any domain whose users.cfg changed
// since it was read (another process wrote it), so a caller can make sure,
// just before it writes, that its checks still hold for the files as they are.
//
// In the database storage mode every check is one query of the account
// database, which has its own indexes; nothing is held here.

#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountRecord.h"
#include "support/Status.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace kestrova {

class Installation;

class MailboxClashIndex {
public:
    MailboxClashIndex(Installation& installation, int32_t domainIndex);

    // Whether another account already has this mailbox name with this
    // password, as MailboxPasswordClash(installation, user, password, aliases,
    // domainIndex).
    [[nodiscard]] StoreResult<bool> Clash(std::string_view user, std::string_view password,
                                          std::string_view aliases);

    // Counts in an account that is being added to the domain, so the checks
    // after it see it as if it were stored already.
    void Add(const TAccountRecord& record);

    // Rereads each domain whose users.cfg is not the file that was read (its
    // identity, size or times differ, or it appeared or went away). Returns
    // whether any domain was reread. Does nothing before the first check.
    [[nodiscard]] StoreResult<bool> Refresh();

private:
    // One account with a mailbox name and a password; its texts lie in
    // `text_`. The accounts read from the files are kept sorted by key, so
    // those of one mailbox name and password are found by a binary search
    // without a map node per account.
    struct Entry {
        uint64_t key = 0; // of the lower-case mailbox name and the password
        std::size_t user = 0, password = 0, aliases = 0; // offsets in text_
        uint32_t userLength = 0, passwordLength = 0;
        uint32_t aliasesLength = 0; // only for the domain's own accounts
        int32_t domain = 0;
    };
    // What a users.cfg was when it was read.
    struct FileState {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileState& other) const;
    };
    struct DomainPart {
        int32_t index = 0;
        std::string name;
        std::string path; // empty when the name cannot name a file
        FileState state;
        Status status = Status::Ok(); // why the file could not be read whole
    };

    [[nodiscard]] Status Build();
    void ReadDomain(DomainPart& part);
    void Insert(const TAccountRecord& record, int32_t domain, bool withAliases, bool added);
    void Forget(int32_t domain);
    std::string_view TextOf(std::size_t offset, uint32_t length) const;
    static uint64_t KeyOf(std::string_view lowerUser, std::string_view password);
    static FileState StateOf(const std::string& path);

    Installation& installation_;
    int32_t domainIndex_;
    bool built_ = false;
    bool passThrough_ = false; // the database storage mode
    std::vector<DomainPart> domains_;
    std::vector<Entry> entries_; // read from the files; sorted by key once built
    std::unordered_multimap<uint64_t, Entry> added_; // from Add()
    std::string text_;
};

} // namespace kestrova
