#include "console/tools/AccountTools.h"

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
    if (domainIndex >= context.installation->Domains().Count())
        return;
    TImportUsersForm form(*context.installation, context.store(), *context.notifier,
                          context.files().IsRemote(), domainIndex, &section);
    if (ImportSource())
        form.SetUserSource(ImportSource());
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
    UseDomainTemplates(*context.installation);
    ConsoleActions& a = *context.actions;
    a.OnTriggered(Command::ImportNTUsers, &section,
                  [&section, context] { ImportNTUsersItemClick(section, context); });
    a.OnTriggered(Command::AccountDefaults, &section, [&section, context] {
        const TextEditorContext editor{context.installation, &context.files(), context.notifier,
                                       context.preferences, section.window()};
        (void)OpenListFile(editor, kAccountDefaultsTag);
    });
}

} // namespace kestrova
