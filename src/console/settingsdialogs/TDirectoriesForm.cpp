/*
 * Builds the Directories settings window: three grid rows for the temp, mail and log paths. Each
 * row has a label, an edit and a folder browse button. SettingsDialog fills and stores the edits
 * through DirectoriesFormBindings.
 */
#include "console/settingsdialogs/TDirectoriesForm.h"

#include "consolecore/SettingsDialogBindings.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TDirectoriesForm::TDirectoriesForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("TDirectoriesForm", tr("Directories"), DirectoriesFormBindings(), notifier,
                     parent) {
    auto* grid = new QGridLayout;
    Body()->addLayout(grid);
    // Each row gives the edit name, browse button name and label text. Table order sets the grid
    // rows 0 to 2.
    const struct {
        const char* edit;
        const char* button;
        const char* label;
    } rows[] = {{"TempPathEdit", "PathFolderA", "&Temp Path:"},
                {"MailPathEdit", "PathFolderB", "&Mail Path:"},
                {"LogPathEdit", "PathFolderC", "&Log Path:"}};
    int row = 0;
    for (const auto& r : rows) {
        // Each path edit accepts at most 255 characters.
        QLineEdit* edit = Edit(r.edit, 255);
        edit->setMinimumWidth(380);
        auto* label = new QLabel(tr(r.label), this);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(BrowseButton(r.button, edit, true), row, 2);
        ++row;
    }
}

} // namespace kestrova
