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

class Installation;
class Notifier;
class SettingsPages;

// A settings-page button and the list file tag it opens
// (store/accounts/ListFileTable.h).
struct SettingsListButton {
    const char* name;
    int tag;
};

std::span<const SettingsListButton> SettingsListButtons();

// Makes every list button of the pages open its file through `openListFile`.
void ProvideSettingsListButtons(SettingsPages& pages, std::function<void(int tag)> openListFile);

struct DatabaseButtonsContext {
    Installation* installation = nullptr;
    Notifier* notifier = nullptr;
    QWidget* parent = nullptr; // the progress window's owner
    // Stores and reloads the settings after the tables were created or dropped.
    std::function<void()> applySettings;
    // The conversions save settings.cfg themselves: the console takes it as its own.
    std::function<void()> settingsFileWritten;
};

// Makes the eight account database buttons run their task with the connection
// text of the page's "Connection:" edit.
void ProvideDatabaseButtons(SettingsPages& pages, DatabaseButtonsContext context);

// "Connect Now" stays disabled: it says why.
void ExplainDialConnectNow(SettingsPages& pages);

} // namespace kestrova
