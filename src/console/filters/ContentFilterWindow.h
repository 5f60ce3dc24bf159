#pragma once
// Opens the content filter list of the administered installation (local or
// through the link) as a modal window.

class QWidget;

namespace kestrova {

class Installation;
class Notifier;
class StoreAccess;
class ConfigFileAccess;

void ShowContentFilters(QWidget* parent, ConfigFileAccess& files, Installation& installation,
                        StoreAccess& store, Notifier& notifier, bool safeConfirm);

} // namespace kestrova
