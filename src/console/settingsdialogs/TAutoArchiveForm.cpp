/*
 * Builds the Auto Archive settings window on SettingsDialog: a grid row with a labelled archive
 * path edit and a folder browse button, and a check box under the edit for outgoing messages.
 * Loading and saving the values is left to the base class with AutoArchiveFormBindings.
 */
#include "console/settingsdialogs/TAutoArchiveForm.h"

#include "consolecore/SettingsDialogBindings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TAutoArchiveForm::TAutoArchiveForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("TAutoArchiveForm", tr("Auto Archive"), AutoArchiveFormBindings(), notifier,
                     parent) {
    auto* grid = new QGridLayout;
    Body()->addLayout(grid);
    // The record keeps 240 characters of the path.
    QLineEdit* path = Edit("ArchivePath", 240);
    path->setMinimumWidth(380);
    auto* label = new QLabel(tr("&Archive Path:"), this);
    // The buddy lets the label's Alt+A mnemonic move focus to the path edit.
    label->setBuddy(path);
    grid->addWidget(label, 0, 0);
    grid->addWidget(path, 0, 1);
    grid->addWidget(BrowseButton("ArchiveFolder", path, true), 0, 2);
    grid->addWidget(Check("Outgoing", tr("Archive Outgoing Messages")), 1, 1);
}

} // namespace kestrova
