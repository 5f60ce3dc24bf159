#pragma once
// The kinds of change a rollout (Rollout.h) carries to many servers beside
// the settings fields: a line of a list file added or removed, content
// filters from an exchange document, an account added, changed or deleted,
// and a domain added. Each maker checks what it can without a server (names,
// fields, values) and fails with the reason; the change then reads each
// server in its preview and writes with the link's conditional commands:
//
// - a list line: the whole file through 4143, written only while the file
//   still holds the bytes the preview read; every other byte is kept;
// - content filters: appended all or none, refused when the filter list
//   is no longer what the preview read;
// - an account: 4102 / 4104 with the fingerprint of the record the preview
//   read (a changed or moved account refuses);
// - a domain: 4150, the whole domain or none, refused when a domain of that
//   name appeared meanwhile.
//
// An account or a domain added to a server that has it already with the
// values given counts as already so; with other values it fails and says so
// rather than overwrite it.

#include "fleet/Rollout.h"
#include "store/accounts/AccountFields.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::fleet {

enum class LineEdit { Add, Remove };

// `fileName`: a list file of the installation by its name ("relay.dat",
// "gabypass.dat", ...); `line` UTF-8, one line.
[[nodiscard]] Status MakeListLineChange(std::string_view fileName, LineEdit edit,
                                        std::string_view line, ChangeMaker& make);
// The names MakeListLineChange takes, in the table's order.
std::vector<std::string> ListFileNames();

// The filters of an exchange document (the bytes of ContentFilter.xml); a
// filter of the same title on a server counts as there when it is the same
// filter, and fails the server otherwise.
[[nodiscard]] Status MakeFilterChange(std::string_view document, ChangeMaker& make,
                                      std::vector<std::string>* titles = nullptr);

// FIELD=VALUE assignments are UTF-8, field names as `account show` prints them.
[[nodiscard]] Status MakeAccountAdd(std::string_view domain, AccountKind kind,
                                    const std::vector<std::string>& assignments, ChangeMaker& make);
[[nodiscard]] Status MakeAccountSet(std::string_view address,
                                    const std::vector<std::string>& assignments, ChangeMaker& make);
[[nodiscard]] Status MakeAccountDelete(std::string_view address, ChangeMaker& make);

// A new domain with the domain settings fields given (the built-in defaults
// for the rest) and no bindings.
[[nodiscard]] Status MakeDomainAdd(std::string_view name,
                                   const std::vector<std::string>& assignments, ChangeMaker& make);

// A change from its words, as `kestrova-admin servers apply` and the
// console's Servers window take them:
//   settings set FIELD=VALUE...        list add|remove FILE LINE
//   filter import FILE.xml             account add DOMAIN KIND FIELD=VALUE...
//   account set ADDRESS FIELD=VALUE... account delete ADDRESS
//   domain add NAME [FIELD=VALUE...]
// A first word holding "=" is short for "settings set". `passwordGiven` is
// set when an account's Password= is among the words (visible to others in
// a process list: the caller warns).
[[nodiscard]] Status ParseChange(const std::vector<std::string>& words, ChangeMaker& make,
                                 bool* passwordGiven = nullptr);

} // namespace kestrova::fleet
