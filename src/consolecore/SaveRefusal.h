#pragma once
// Which field of the account or domain editor a refused save points at, and what the
// status line says about it: the field's name and, for the character check,
// the character that is not allowed and where it stands. The message box
// keeps its fixed text; this is the detail beside it.

#include "store/accounts/AccountRecord.h"
#include "store/accounts/AccountSaveChecks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class RefusedField : uint8_t { Username, Alias, MailboxPath, Password, Confirmation };

struct SaveRefusal {
    RefusedField field = RefusedField::Alias;
    std::string status; // "Alias: the character "@" (position 5) is not allowed."
};

// The field at fault for a refused check of `record`; nothing for a check
// that names no field of the record.
std::optional<SaveRefusal> DescribeSaveRefusal(AccountCheck check, const TAccountRecord& record);

enum class RefusedDomainField : uint8_t { Name, AdminForward };

struct DomainSaveRefusal {
    RefusedDomainField field = RefusedDomainField::Name;
    std::string status; // "Domain name: the character "/" (position 4) is not allowed."
};

// Why the domain editor's name field is refused, as typed (blanks included,
// which the editor turns into "_"); `duplicate`: another domain has it.
DomainSaveRefusal DescribeDomainNameRefusal(std::string_view typedName, bool duplicate);
// The primary domain without its administrator's address.
DomainSaveRefusal DescribePrimaryAdminRefusal();

} // namespace kestrova
