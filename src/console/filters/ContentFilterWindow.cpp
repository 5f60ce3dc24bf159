/*
 * Builds a filter store over the installation's configuration folder and shows the filter list
 * over it. It gives the test bench two lookups: whether a domain is local, and whether an account
 * exists.
 */
#include "console/filters/ContentFilterWindow.h"

#include "console/filters/TContentFilterForm.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"

namespace kestrova {

void ShowContentFilters(QWidget* parent, ConfigFileAccess& files, Installation& installation,
                        StoreAccess& store, Notifier& notifier, bool safeConfirm) {
    policy::ContentFilterStore filters(files, installation.Paths().ConfigDir);
    TContentFilterForm form(filters, notifier, parent);
    form.safeConfirm = safeConfirm;
    form.testDirectory.isLocalDomain = [&installation](std::string_view domain) {
        // An empty domain is never local, and the domain list is not asked.
        return !domain.empty() && installation.Domains().IsLocalDomain(domain);
    };
    form.testDirectory.accountExists = [&store](std::string_view address) -> std::optional<bool> {
        auto found = store.FindAccount(address);
        // A failed lookup gives nullopt, so the bench can tell "unknown" apart from "no such
        // account".
        if (!found)
            return std::nullopt;
        return found->has_value();
    };
    form.exec();
}

} // namespace kestrova
