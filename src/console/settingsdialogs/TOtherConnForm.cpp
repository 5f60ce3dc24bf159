/*
 * Builds the Other Connection Options window: connect triggers for queue size, message age and a
 * header, plus dial-up settings (connection, log-in, idle disconnect, schedule). Fill derives
 * network and dial-up modes from two stored flags and enables widgets to match. It also splits the
 * stored disconnect seconds into a number and unit and copies the schedule block from the raw
 * settings bytes. Store writes the bindings, the chosen connection, the idle time and the schedule
 * back. ScheduleClick edits a copy of the schedule through the injected editor.
 */
#include "console/settingsdialogs/TOtherConnForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/settings/SettingsPageBuilder.h"
#include "consolecore/SettingsDialogBindings.h"
#include "consolecore/SettingsPageBindings.h"
#include "store/settings/ServerSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

namespace O = SettingsOffset;

// Finds a child line edit by object name. It returns null when no edit has that name.
QLineEdit* FindEdit(const QWidget& w, const char* name) {
    return w.findChild<QLineEdit*>(QString::fromLatin1(name));
}

} // namespace

TOtherConnForm::TOtherConnForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("TOtherConnForm", tr("Other Connection Options"), OtherConnFormBindings(),
                     notifier, parent) {
    QGroupBox* other = Group(tr("Other"));
    auto* otherForm = new QFormLayout(other);
    // Adds a labelled number edit with up/down arrows limited to 0 through 32767. The arrows are
    // named after the edit plus "Spin".
    const auto spin = [&](const QString& label, const char* name) {
        QLineEdit* edit = NumberEdit(name, other);
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(new UpDownButtons(QString::fromLatin1(name) + QStringLiteral("Spin"), edit,
                                         0, 32767, other));
        row->addStretch(1);
        auto* caption = new QLabel(label, other);
        caption->setBuddy(edit);
        otherForm->addRow(caption, row);
    };
    spin(tr("Connect if number of messages in the outgoing queue &exceeds:"), "MaxOutgoing");
    spin(tr("Connect if there is a message waiting for more than minutes:"), "MinOlder");
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(Check(
        "MessageHeader", tr("Connect if a message with this header and value arrives"), other));
    QPushButton* headerFile = Button("MessageHeaderFile", QStringLiteral(":"), other);
    headerFile->setStatusTip(tr("Opens the headers that make the server connect"));
    // Opens dialheader.dat, the header list checked by the "MessageHeader" trigger.
    connect(headerFile, &QPushButton::clicked, this, [this] { OpenTextFile("dialheader.dat"); });
    headerRow->addWidget(headerFile);
    headerRow->addStretch(1);
    otherForm->addRow(headerRow);
    Body()->addWidget(other);

    QGroupBox* dial = Group(tr("Dial-Up Settings"));
    auto* dialForm = new QFormLayout(dial);
    auto* list = new QComboBox(dial);
    list->setObjectName(QStringLiteral("ConnectionList"));
    list->setMinimumWidth(300);
    dialForm->addRow(tr("&Connection:"), list);
    dialForm->addRow(tr("&Login name:"), Edit("LogNameEd", 127, dial));
    QLineEdit* password = Edit("PasswordEd", 127, dial);
    password->setEchoMode(QLineEdit::Password);
    dialForm->addRow(tr("&Password:"), password);
    auto* idleRow = new QHBoxLayout;
    QLineEdit* idle = NumberEdit("DisconEd", dial);
    auto* unit = new QComboBox(dial);
    unit->setObjectName(QStringLiteral("DisconList"));
    unit->addItems({tr("Minutes"), tr("Hours")});
    idleRow->addWidget(idle);
    idleRow->addWidget(unit);
    idleRow->addStretch(1);
    auto* idleLabel = new QLabel(tr("&Disconnect after max. idle of time:"), dial);
    idleLabel->setBuddy(idle);
    dialForm->addRow(idleLabel, idleRow);
    QPushButton* schedule = Button("ConnectScheduleButton", tr("&Schedule..."), dial);
    connect(schedule, &QPushButton::clicked, this, &TOtherConnForm::ScheduleClick);
    dialForm->addRow(QString(), schedule);
    Body()->addWidget(dial);
}

void TOtherConnForm::Fill(const TServerSettings& settings) {
    SettingsDialog::Fill(settings);
    // network_ is true only when the type is 0, and dialUp_ only when it is 2. Any other type
    // leaves both false.
    const int64_t type = ConnectionTypeOfFields(
        {settings.U8(O::DialUpConnection) != 0, settings.U8(O::DialOnDemandRouter) != 0});
    network_ = type == 0;
    dialUp_ = type == 2;

    auto* list = findChild<QComboBox*>(QStringLiteral("ConnectionList"));
    auto* schedule = findChild<QPushButton*>(QStringLiteral("ConnectScheduleButton"));
    QLineEdit* idle = FindEdit(*this, "DisconEd");
    auto* unit = findChild<QComboBox*>(QStringLiteral("DisconList"));
    // Everything in the dial-up group starts disabled, and the mode checks below enable parts of
    // it again.
    for (QWidget* w :
         std::initializer_list<QWidget*>{list, FindEdit(*this, "LogNameEd"),
                                         FindEdit(*this, "PasswordEd"), idle, unit, schedule})
        w->setEnabled(false);
    // Any mode other than network allows the idle time and schedule, even without dial-up entries.
    if (!network_) {
        schedule->setEnabled(true);
        idle->setEnabled(true);
        unit->setEnabled(true);
    }
    list->clear();
    // Only dial-up mode lists entries, at most the first 32. With no entries, a single explanatory
    // line is shown and the list and log-in fields stay disabled.
    if (dialUp_) {
        const bool any = !entries_.isEmpty();
        if (any)
            list->addItems(entries_.mid(0, 32));
        else
            list->addItem(tr("(this machine has no dial-up connections)"));
        list->setCurrentIndex(0);
        for (QWidget* w : std::initializer_list<QWidget*>{list, FindEdit(*this, "LogNameEd"),
                                                          FindEdit(*this, "PasswordEd")})
            w->setEnabled(any);
    }
    const QString stored = FromLatin1(settings.Text(O::ConnectionList, 127));
    // Selects the stored name when it appears among the listed entries. Otherwise index 0 stays
    // selected, and the placeholder line never matches because the search is skipped.
    if (const int at = entries_.isEmpty() || !dialUp_ ? -1 : list->findText(stored); at >= 0)
        list->setCurrentIndex(at);

    // The stored seconds are shown as a number with a Minutes or Hours unit. The unit combo's
    // index 1 is Hours.
    const IntervalDisplay shown = IntervalOfSeconds(settings.I32(O::DisconnectTime));
    idle->setText(QString::number(shown.number));
    unit->setCurrentIndex(shown.hours ? 1 : 0);
    // The schedule is read from the raw bytes at DialUpSchedule, exactly ScheduleBlockBytes long,
    // and kept in schedule_ until Store.
    schedule_ = TScheduleBlock::FromExactBytes(std::string(
        reinterpret_cast<const char*>(settings.Data() + O::DialUpSchedule), ScheduleBlockBytes));
}

void TOtherConnForm::Store(TServerSettings& settings) const {
    SettingsDialog::Store(settings);
    // The selected dial-up entry; with none (or none on this machine) the
    // stored name stays.
    const auto* list = findChild<QComboBox*>(QStringLiteral("ConnectionList"));
    // Without dial-up mode, entries or a selection, the stored connection name is left unchanged.
    if (dialUp_ && !entries_.isEmpty() && list->currentIndex() >= 0)
        settings.SetText(O::ConnectionList, 127,
                         ToLatin1(list->currentText()).value_or(std::string()));
    IntervalDisplay shown;
    // The number and unit are turned back into seconds. Text that cannot be converted to Latin-1
    // is parsed as empty.
    shown.number =
        NumberOfText(ToLatin1(FindEdit(*this, "DisconEd")->text()).value_or(std::string()));
    shown.hours = findChild<QComboBox*>(QStringLiteral("DisconList"))->currentIndex() == 1;
    settings.SetI32(O::DisconnectTime, static_cast<int32_t>(SecondsOfInterval(shown)));
    // The schedule, whether edited or not, is written back byte for byte over the same range Fill
    // read.
    std::copy(schedule_.Data(), schedule_.Data() + ScheduleBlockBytes,
              settings.Data() + O::DialUpSchedule);
}

void TOtherConnForm::ScheduleClick() {
    // Without an editor set by SetScheduleEditor, the button does nothing.
    if (!editSchedule_)
        return;
    // The editor works on a copy. Cancelling leaves schedule_ untouched, and the editor is told
    // dial-up whenever the mode is not network.
    TScheduleBlock copy = schedule_;
    if (editSchedule_(copy, !network_))
        schedule_ = copy;
}

} // namespace kestrova
