#pragma once
// Where the Server Monitor window and the User Statistics dialog meet the
// main window: the window as a group of the Server Monitor section, fed by
// the service panel's counter poll, and the dialog made on first use.

#include <functional>
#include <string>

class QWidget;

namespace kestrova {

class ConsoleActions;
class Installation;
class SectionPanel;
class TConsolePreferences;
class TStatForm;
class TStatisticsForm;
namespace monitor {
class ServiceMonitor;
}

TStatisticsForm* AddStatisticsForm(SectionPanel& panel, Installation& installation,
                                   TConsolePreferences& preferences,
                                   monitor::ServiceMonitor& serviceMonitor,
                                   const std::string& programDir,
                                   std::function<void(bool permanent)> setPermanentMonitoring);

// Shows "User Statistics" modally (made on the first call and kept as a
// child of the window that holds the Server Monitor).
void OpenUserStatistics(QWidget& window);

// "&Statistics..." of the Accounts menu and the tree's context menu: the
// Volume Statistics of the selected domain, or of the selected account under
// Users, after `showMonitor` brought the Server Monitor section forward.
void WireAccountStatistics(QWidget& window, ConsoleActions& actions, Installation& installation,
                           std::function<void()> showMonitor);

} // namespace kestrova
