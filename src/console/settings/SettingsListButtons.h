#pragma once
// The ":", "B" and list "..." buttons of the settings pages, which open a
// global list file in the text editor, and the account database buttons of
// the Professional section (test the connection, create and drop the tables
// and indexes, convert the accounts between the files and the database).

#include <functional>
#include <span>
#include <string>

class QWidget;

namespace kestrova {

class ConsoleServices;
class SettingsPages;

// A settings-page button and the list file tag it opens
// (store/accounts/ListFileTable.h).
struct SettingsListButton {
    const char* name;
    int tag;
};

std::span<const SettingsListButton> SettingsListButtons();

// Makes every list button of the pages open its file in the text editor.
void ProvideSettingsListButtons(SettingsPages& pages, ConsoleServices& services);

// Makes the eight account database buttons run their task with the connection
// text of the page's "Connection:" edit. The conversions save settings.cfg
// themselves: `settingsFileWritten` lets the console take it as its own.
void ProvideDatabaseButtons(SettingsPages& pages, ConsoleServices& services,
                            std::function<void()> settingsFileWritten);

// "Connect Now" stays disabled: it says why.
void ExplainDialConnectNow(SettingsPages& pages);

} // namespace kestrova
