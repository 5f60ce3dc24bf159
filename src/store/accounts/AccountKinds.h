#pragma once
// The account kinds as the record knows them, written once as data: the
// stored kind byte (and for kind 1 the ListServerFlag that tells a List
// Server from a Mailing List), the kind's name, the file that belongs to an
// account of the kind, and the values a new account starts with. The record's
// KindOf/SetKindOf, the new-account defaults, the command-line tool and the
// console all read this table.

#include "store/accounts/AccountFields.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrova {

class TAccountRecord;

// One value a new account of the kind starts with (a Flags item is given as
// the Bool at its offset).
struct AccountDefault {
    AccountField field;
    int64_t value = 0;
};

struct AccountKindInfo {
    AccountKind kind = AccountKind::Unknown;
    std::string_view name;
    uint8_t code = 0;            // the stored kind byte
    int16_t listServerFlag = -1; // kind byte 1: the ListServerFlag of this kind; -1 otherwise
    // The file that belongs to the account and goes when it is removed; null for none.
    const AccountField* ownFile = nullptr;
    std::span<const AccountDefault> defaults;
};

// Every kind this program knows, in AccountKind order (without Unknown).
std::span<const AccountKindInfo> AccountKindTable();
// The entry of a kind; null for Unknown.
const AccountKindInfo* FindAccountKind(AccountKind kind);
// The entry a kind byte and ListServerFlag stand for; null for a kind byte
// this program does not know. Any flag other than 0 is a List Server.
const AccountKindInfo* FindAccountKind(uint8_t code, uint8_t listServerFlag);

// Sets the kind (SetKindOf) and the kind's defaults, leaving every other byte.
void ApplyAccountKindDefaults(TAccountRecord& record, AccountKind kind);

} // namespace kestrova
