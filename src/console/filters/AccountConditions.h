#pragma once
// The account editor's condition lists (a notification's ".sms", a static
// route's ".sr"): edited with the filter window in conditions-only mode.

#include <QDialog>
#include <functional>
#include <string>

class QWidget;

namespace kestrova {

class Notifier;
namespace policy {
class ContentFilterStore;
}

inline constexpr const char* NotificationConditionsSuffix = ".sms";
inline constexpr const char* StaticRouteConditionsSuffix = ".sr";

// Edits the conditions file `filterFileName` names. An empty name gets a new
// file in the domain's folder ("domain\00000.sms"); when the window is
// cancelled that name is given back and `filterFileName` stays empty. True
// when the account changed (a new name was confirmed): the editor is then
// dirty. `run` shows the window (exec by default; tests answer it).
bool EditAccountConditions(QWidget* parent, policy::ContentFilterStore& store, Notifier& notifier,
                           const std::string& domain, const char* suffix,
                           std::string& filterFileName,
                           const std::function<int(QDialog&)>& run = {});

} // namespace kestrova
