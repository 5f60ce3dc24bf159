#pragma once
// The starting values of new domains and accounts: default.ini in the program
// directory, a text file of "Key=Value" lines, read again at every use so a
// change takes effect for the next new domain or account. Its keys fill two
// template records, one account in the User layout and one domain.cfg record;
// every field the file does not set stays zero.
//
// While the settings flag UseAccountDefaults is set, the domain editor, the
// account editor, the import of this machine's users and kestrova-admin's
// `account add` and `domain add` start from these records.

#include "store/accounts/AccountKinds.h"
#include "store/accounts/AccountRecord.h"
#include "store/domains/DomainConfig.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;

inline constexpr std::string_view TemplateFileName = "default.ini";

// The longest default.ini that is read; a larger file is not a template.
inline constexpr std::size_t TemplateFileMaximum = 1 << 20;

struct Templates {
    TAccountRecord account; // User layout
    TDomainConfig domain;
    bool fileRead = false; // whether default.ini could be read at all
};

// The templates a default.ini text gives.
Templates ParseTemplates(std::string_view text);

// Reads default.ini in `directory` (either path form, with or without its
// separator). A missing or unreadable file gives all-zero templates with
// fileRead clear; it is not reported.
Templates LoadTemplates(std::string_view directory);

// The number at the start of a template value: an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x", up to the first other
// character; 0 without leading digits. Wraps like the fields it is stored in.
int64_t TemplateNumber(std::string_view value);

// A new account of `kind` as it starts from `accountTemplate`: the record is
// cleared, the template copied in, then the kind and its own defaults set.
// The template's keys address the User layout; for the other kinds only the
// part every kind shares is taken, so no User value lands in another kind's
// fields.
TAccountRecord NewAccountFromTemplate(AccountKind kind, const TAccountRecord& accountTemplate);

// What a new account of `kind` starts from in `installation`: its templates
// (default.ini in the program directory) when `useTemplate` is set and the
// settings flag UseAccountDefaults is on; otherwise a cleared record with the
// kind's defaults.
TAccountRecord NewAccountRecord(const Installation& installation, AccountKind kind,
                                bool useTemplate = true);

// The domain template of `installation` (default.ini in its program
// directory), for Installation::SetDomainTemplateSource. Nothing when the
// file cannot be read, so a new domain then keeps the built-in defaults.
std::optional<TDomainConfig> DomainTemplateOf(const Installation& installation);

// Installs DomainTemplateOf as the installation's domain template source.
void UseDomainTemplates(Installation& installation);

} // namespace kestrova
