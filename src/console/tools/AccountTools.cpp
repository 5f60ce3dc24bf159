/*
 * Wires the Accounts menu's import and account-defaults commands to a section. ImportSource and
 * ImportRunner hold function-local statics shared by every connected section, and the two setters
 * replace them. When either is empty, ImportNTUsersItemClick keeps the form's own user source or
 * falls back to exec(). The import handler picks the domain of the selected tree node and runs
 * TImportUsersForm. It rebuilds the tree only when the dialog was confirmed and created at least
 * one account. The defaults command opens the kAccountDefaultsTag list file entry in the text
 * editor.
 */
#include "console/tools/AccountTools.h"

#include "console/services/ConsoleServices.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/ListFileTable.h"
#include "store/install/Installation.h"
#include "store/templates/Templates.h"

#include <QTreeWidgetItem>

namespace kestrova {

namespace {

// The list file entry of default.ini, the console's own file.
constexpr int kAccountDefaultsTag = 8;

// A function-local static, so the seam exists on first use and is shared by every section. It
// stays empty until SetImportUserSource gives it a function.
TImportUsersForm::UserSource& ImportSource() {
    static TImportUsersForm::UserSource source;
    return source;
}
std::function<bool(QDialog&)>& ImportRunner() {
    static std::function<bool(QDialog&)> runner;
    return runner;
}

void ImportNTUsersItemClick(AccountsSection& section, const AccountsSectionContext& context) {
    // The domain of the selected node, the primary domain when none is.
    int32_t domainIndex = 0;
    if (const QTreeWidgetItem* node = section.Tree()->currentItem()) {
        if (const TDomain* domain = UserPanelBox::DomainOf(node))
            domainIndex = domain->Index;
    }
    // An index at or past the installation's domain count ends the handler with no dialog. With no
    // node selected the index is 0, so an installation with no domains also returns here.
    if (domainIndex >= context.services.CurrentInstallation().Domains().Count())
        return;
    TImportUsersForm form(context.services.CurrentInstallation(), context.services.Store(),
                          context.services.Messages(), context.services.Files().IsRemote(),
                          domainIndex, &section);
    // Only a non-empty seam replaces the user source that the form's constructor set.
    if (ImportSource())
        form.SetUserSource(ImportSource());
    // A runner set by a test returns its own verdict. Otherwise only QDialog::Accepted counts, so
    // Cancel or closing the window never rebuilds the tree.
    const bool done = ImportRunner() ? ImportRunner()(form) : form.exec() == QDialog::Accepted;
    if (done && !form.Created().empty())
        section.RebuildTree();
}

} // namespace

void SetImportUserSource(TImportUsersForm::UserSource source) {
    ImportSource() = std::move(source);
}

void SetImportDialogRunner(std::function<bool(QDialog&)> runner) {
    ImportRunner() = std::move(runner);
}

void ConnectAccountTools(AccountsSection& section, const AccountsSectionContext& context) {
    // Runs once per call, before any command handler is attached.
    UseDomainTemplates(context.services.CurrentInstallation());
    ConsoleActions& a = *context.services.Commands();
    a.OnTriggered(Command::ImportNTUsers, &section,
                  [&section, context] { ImportNTUsersItemClick(section, context); });
    a.OnTriggered(Command::AccountDefaults, &section, [&section, context] {
        const TextEditorContext editor{&context.services.CurrentInstallation(),
                                       &context.services.Files(), &context.services.Messages(),
                                       context.services.Memories(), section.window()};
        (void)OpenListFile(editor, kAccountDefaultsTag);
    });
}

} // namespace kestrova
