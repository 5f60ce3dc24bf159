/*
 * Builds the Other Options window in two columns. The left column holds log-in boxes and the
 * disabled Windows 9x tray and auto-start boxes; the right holds the Daytime sync box and
 * list-file buttons. SettingsDialog fills and stores every box through OtherOptionsFormBindings,
 * including the disabled ones. UpdateEnabling keeps NTPButton enabled only while ClockSync is
 * checked. It runs on each check box click and after Fill.
 */
#include "console/settingsdialogs/TOtherOptionsForm.h"

#include "consolecore/SettingsDialogBindings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The list files of the "Other" group: button, caption, tag.
struct ListButtonInfo {
    const char* name;
    const char* caption;
    int tag;
};
// Each entry becomes a labelled ListButton in the Other grid, in this order, using the tag shown.
constexpr ListButtonInfo kListButtons[] = {
    {"PolicyBannerButton", "Use SMTP Policy Banner", 16},
    {"ConvertButton", "Convert From: Header", 12},
    {"UseHELOEHLOFilter", "Use HELO/EHLO Host Filter", 36},
    {"ServerTitleButton", "Server Title", 33},
    {"ProtocolPolicy", "Protocol Policy", 42},
    {"WebServerSettings", "Web Server Engine Settings", 49},
    {"MessageStringTransla", "Message String Translation", 57},
    {"SystemPathsettingsButton", "System Path Settings", 61},
};
// List tag for the Daytime servers button that sits beside ClockSync.
constexpr int kDaytimeServersTag = 39;

} // namespace

TOtherOptionsForm::TOtherOptionsForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("TOtherOptionsForm", tr("Other Options"), OtherOptionsFormBindings(), notifier,
                     parent) {
    auto* columns = new QHBoxLayout;
    Body()->addLayout(columns);
    auto* left = new QVBoxLayout;
    columns->addLayout(left);

    QGroupBox* login = Group(tr("Login"));
    auto* loginLayout = new QVBoxLayout(login);
    loginLayout->addWidget(Check("EmailLogin", tr("Login With Email Address"), login));
    loginLayout->addWidget(Check("ConvertAuth", tr("Convert %/ To @ In Username"), login));
    left->addWidget(login);

    QGroupBox* nine = Group(tr("Windows 9x Specific"));
    nine->setObjectName(QStringLiteral("Win9xGroup"));
    auto* nineGrid = new QGridLayout(nine);
    nineGrid->addWidget(new QLabel(tr("Hide Sys-Tray Icon:"), nine), 0, 0);
    nineGrid->addWidget(new QLabel(tr("Auto Start:"), nine), 0, 1);
    const char* trays[] = {"SMTPTray", "POP3Tray", "ControlTray", "IMTray"};
    const char* starts[] = {"SMTPAutoStart", "POP3AutoStart", "ControlAutoStart", "IMAutoStart"};
    const QString services[] = {tr("SMTP"), tr("POP3"), tr("Control"), tr("Inst. Msg")};
    // Row 0 holds the column headings. Service i occupies row i+1, with its tray box in column 0
    // and its auto-start box in column 1.
    for (int i = 0; i < 4; ++i) {
        nineGrid->addWidget(Check(trays[i], services[i], nine), i + 1, 0);
        nineGrid->addWidget(Check(starts[i], services[i], nine), i + 1, 1);
    }
    auto* note =
        new QLabel(tr("Not used on this system: the services start as system services."), nine);
    note->setObjectName(QStringLiteral("Win9xNote"));
    note->setWordWrap(true);
    // The note spans both columns in row 5, below the four service rows.
    nineGrid->addWidget(note, 5, 0, 1, 2);
    left->addWidget(nine);
    left->addStretch(1);

    QGroupBox* other = Group(tr("Other"));
    auto* grid = new QGridLayout(other);
    grid->addWidget(Check("ClockSync", tr("Atomic Clock Sync (Daytime)"), other), 0, 0);
    grid->addWidget(ListButton("NTPButton", kDaytimeServersTag, other), 0, 1);
    // Row 0 holds ClockSync, so the list buttons take rows 1 to 8.
    int row = 1;
    for (const ListButtonInfo& b : kListButtons) {
        grid->addWidget(new QLabel(tr(b.caption), other), row, 0);
        grid->addWidget(ListButton(b.name, b.tag, other), row, 1);
        ++row;
    }
    // The stretch row after the last button, row 9, keeps the buttons packed at the top.
    grid->setRowStretch(row, 1);
    columns->addWidget(other);

    // The tray and automatic start boxes are for the older Windows family.
    for (const char* name : {"SMTPTray", "POP3Tray", "ControlTray", "IMTray", "SMTPAutoStart",
                             "POP3AutoStart", "ControlAutoStart", "IMAutoStart"})
        findChild<QCheckBox*>(QString::fromLatin1(name))->setEnabled(false);
    // Every check box is connected, although only ClockSync affects the result. This also covers
    // boxes a user cannot click because they are disabled.
    for (QCheckBox* box : findChildren<QCheckBox*>())
        connect(box, &QCheckBox::clicked, this, &TOtherOptionsForm::UpdateEnabling);
}

void TOtherOptionsForm::UpdateEnabling() {
    findChild<QPushButton*>(QStringLiteral("NTPButton"))
        ->setEnabled(findChild<QCheckBox*>(QStringLiteral("ClockSync"))->isChecked());
}

void TOtherOptionsForm::Fill(const TServerSettings& settings) {
    SettingsDialog::Fill(settings);
    // Runs after the base Fill so NTPButton matches the loaded ClockSync value before the user
    // clicks anything.
    UpdateEnabling();
    findChild<QCheckBox*>(QStringLiteral("EmailLogin"))->setFocus();
}

} // namespace kestrova
