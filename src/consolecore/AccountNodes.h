#pragma once
// The objects behind the nodes of the Accounts tree: one TDomain per entry of
// the domain table (plus a spare while a new domain is being created), one
// TUser per listed account, one TRemoteAccount per entry of remote.cfg.

#include "consolecore/AccountPaging.h"
#include "consolecore/AccountTree.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

struct TUser {
    int32_t ListIndex = 0; // place in the domain's Accounts
    int32_t Position = -1; // position in the store; -1 for an account not stored yet
    TAccountRecord Record;
    // False when the listing may hold a partial record (database or remote
    // mode): the editor fetches the full record with FindAccount first.
    bool Complete = true;
    // RecordFingerprint of the record as it was read from the store at
    // Position (0 while unknown): a save or delete there is refused when
    // another program has put another record at that position since.
    uint32_t Fingerprint = 0;
    // "Over quota: ..." once its mailbox was measured above its limit
    // (MailboxUsage.h); empty otherwise or while unknown.
    std::string UsageMark;
};

struct TDomain {
    int32_t Index = 0; // index in the domain table
    // The listed accounts; the last one of a loaded domain is the spare that
    // holds a new account while it is edited. Pointers stay valid while the
    // collection grows.
    std::vector<std::unique_ptr<TUser>> Accounts;
    int32_t AccountTotal = 0; // all accounts of the domain, listed or not
    bool Loaded = false;
    AccountPage Page; // what the listing of a loaded domain covered
    // The page is a slice of the domain's aliases A–Z (a local domain in
    // files), from FirstAlias to LastAlias (stored form); otherwise it is a
    // stretch of the file's order.
    bool Alphabetical = false;
    std::string FirstAlias;
    std::string LastAlias;

    TUser& Spare() { return *Accounts.back(); }
};

struct TRemoteAccount {
    int32_t Position = 0; // index in remote.cfg
    TRemoteAccountRecord Record;
    uint32_t Fingerprint = 0; // of the record as read from remote.cfg; 0 while unknown
};

} // namespace kestrova
