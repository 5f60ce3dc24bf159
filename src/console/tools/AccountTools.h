#pragma once
// The Accounts menu's tools: "&Import Windows NT Users..." (this machine's
// users into the selected domain) and "&Account Defaults..." (default.ini in
// the text editor), and the domain template for new domains.

#include "console/tools/TImportUsersForm.h"

#include <functional>

class QDialog;

namespace kestrova {

class AccountsSection;
struct AccountsSectionContext;

// Attaches the tools to the section's commands and makes new domains start
// from the domain template while "&Use Account Defaults" is on.
void ConnectAccountTools(AccountsSection& section, const AccountsSectionContext& context);

// Seams for tests: where the import lists users from, and how its dialog
// runs (true when it was confirmed). Empty functions restore the defaults.
void SetImportUserSource(TImportUsersForm::UserSource source);
void SetImportDialogRunner(std::function<bool(QDialog&)> runner);

} // namespace kestrova
