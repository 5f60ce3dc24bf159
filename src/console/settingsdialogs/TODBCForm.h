#pragma once
// "ODBC": the connection text of the log database, with a test of it and
// the creation and removal of the log tables through the account database
// library. Whatever the buttons hand the library, it gets its own
// connection back when the dialog closes.

#include "console/settingsdialogs/SettingsDialog.h"
#include "store/settings/LogDatabaseTools.h"

namespace kestrova {

class TODBCForm final : public SettingsDialog {
    Q_OBJECT
public:
    TODBCForm(Notifier& notifier, AccountDatabaseLibrary& library, QWidget* parent = nullptr);

    // Also loads the library and remembers its connection.
    void Fill(const TServerSettings& settings) override;
    // The placeholder shown for an empty connection text is not stored.
    void Store(TServerSettings& settings) const override;
    // However the dialog ended, the library gets its connection back.
    void Closed() override { tools_.Close(); }

    void TestButtonClick();
    // Tag 1 creates the tables, tag 2 drops them.
    void TablesButtonClick(int tag);

private:
    std::string EditText() const;

    LogDatabaseTools tools_;
};

} // namespace kestrova
