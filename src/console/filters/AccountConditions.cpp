/*
 * Creates or reopens an account's conditions file and edits it in the filter item window limited
 * to conditions. A new file gets its name from the store before the window opens. That name is
 * deleted again when the window cannot open or is not confirmed.
 */
#include "console/filters/AccountConditions.h"

#include "console/filters/TContentFilterItemForm.h"
#include "policy/content/ContentFilterStore.h"
#include "support/Notifier.h"

namespace kestrova {

bool EditAccountConditions(QWidget* parent, policy::ContentFilterStore& store, Notifier& notifier,
                           const std::string& domain, const char* suffix,
                           std::string& filterFileName, const std::function<int(QDialog&)>& run) {
    const bool isNew = filterFileName.empty();
    if (isNew) {
        auto name = store.GenerateNameIn(domain, suffix);
        if (!name) {
            notifier.Message(NoticeKind::Error, name.message());
            return false;
        }
        filterFileName = *name;
    }
    TContentFilterItemForm form(store, notifier, parent);
    const bool opened = form.OpenConditionsOnly(filterFileName);
    // When OpenConditionsOnly fails, the window is never shown and the edit counts as cancelled.
    const bool confirmed = opened && (run ? run(form) : form.exec()) == QDialog::Accepted;
    // An existing file that was edited and confirmed returns false: its name did not change, so
    // the account stays clean.
    if (confirmed)
        return isNew;
    if (isNew) {
        (void)store.DeleteOwnFile(filterFileName);
        filterFileName.clear();
    }
    return false;
}

} // namespace kestrova
