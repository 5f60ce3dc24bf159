/*
 * Edits the log database connection text and offers Test, Create Tables and Drop Tables buttons.
 * These pass the current edit text to a LogDatabaseTools built on the account database library.
 * Fill loads the settings, shows a placeholder for a blank connection and opens the tools. Store
 * skips writing while the placeholder stands. Closed() closes the tools however the dialog ended.
 */
#include "console/settingsdialogs/TODBCForm.h"

#include "console/widgets/ConsoleText.h"
#include "consolecore/SettingsDialogBindings.h"
#include "consolecore/SettingsPageBindings.h"
#include "support/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TODBCForm::TODBCForm(Notifier& notifier, AccountDatabaseLibrary& library, QWidget* parent)
    : SettingsDialog("TODBCForm", tr("ODBC"), ODBCFormBindings(), notifier, parent),
      tools_(library) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("&Connection:"), this);
    // The record keeps 125 characters.
    QLineEdit* edit = Edit("ConnectionEdit", 125);
    edit->setMinimumWidth(380);
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit, 1);
    Body()->addLayout(row);
    auto* buttons = new QHBoxLayout;
    QPushButton* test = Button("TestButton", tr("&Test Connection"));
    QPushButton* create = Button("CreateTablesBut", tr("Create Tables"));
    QPushButton* drop = Button("DropTablesBut", tr("Drop Tables"));
    // The tag property records which table action each button is for; the click lambdas pass the
    // same numbers directly.
    create->setProperty("tag", 1);
    drop->setProperty("tag", 2);
    for (QPushButton* b : {test, create, drop})
        buttons->addWidget(b);
    buttons->addStretch(1);
    Body()->addLayout(buttons);
    connect(test, &QPushButton::clicked, this, &TODBCForm::TestButtonClick);
    connect(create, &QPushButton::clicked, this, [this] { TablesButtonClick(1); });
    connect(drop, &QPushButton::clicked, this, [this] { TablesButtonClick(2); });
}

std::string TODBCForm::EditText() const {
    // A text that cannot be converted to Latin-1 is passed on as an empty connection string.
    return ToLatin1(findChild<QLineEdit*>(QStringLiteral("ConnectionEdit"))->text())
        .value_or(std::string());
}

void TODBCForm::Fill(const TServerSettings& settings) {
    SettingsDialog::Fill(settings);
    auto* edit = findChild<QLineEdit*>(QStringLiteral("ConnectionEdit"));
    const QString text = edit->text();
    // A blank connection, or one that is only ";;", is shown as the connection placeholder
    // instead.
    if (text.trimmed().isEmpty() || text == QStringLiteral(";;"))
        edit->setText(FromLatin1(ConnectionStringPlaceholder));
    // Opens the tools after the fields are filled, so the tests and table actions have a loaded
    // library.
    tools_.Open();
}

void TODBCForm::Store(TServerSettings& settings) const {
    // When ShowsConnectionPlaceholder reports true for the stored connection and the edit text,
    // the base Store is skipped, so nothing from this dialog is written.
    if (ShowsConnectionPlaceholder(settings, SettingsOffset::LogDatabaseConnectionString,
                                   EditText()))
        return;
    SettingsDialog::Store(settings);
}

void TODBCForm::TestButtonClick() {
    tools_.TestConnection(Notices(), EditText());
}

void TODBCForm::TablesButtonClick(int tag) {
    // Tag 1 creates the tables; any other tag drops them.
    tools_.ChangeTables(Notices(), EditText(), tag == 1);
}

} // namespace kestrova
