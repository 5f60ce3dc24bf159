/*
 * Lays out the History Filter dialog as three rows of check boxes (result, protocol, mode) and
 * four length-capped text fields. It copies a monitor::HistoryFilter into those controls and back.
 * OK stays blocked while a text cannot be held as Latin-1. Two free functions move the same twelve
 * values between the filter and the console preferences, field for field.
 */
#include "console/monitor/TSessionFilterForm.h"

#include "console/widgets/Latin1Fields.h"
#include "consolecore/ConsolePreferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The box is parented to the group box, but the row layout passed in places it. The object name
// lets the control be found by name.
QCheckBox* Box(QWidget* parent, QLayout* layout, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    layout->addWidget(box);
    return box;
}

// maxLength caps what can be typed: 127 for the IP and Value patterns, 63 for the Duration and
// Amount comparisons.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    return edit;
}

// Each byte becomes the code point of the same value, so a filter read from the preferences shows
// its stored bytes one character each.
QString FromLatin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TSessionFilterForm::TSessionFilterForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TSessionFilterForm"));
    setWindowTitle(tr("History Filter"));
    auto* layout = new QVBoxLayout(this);

    auto* results = new QGroupBox(tr("Result:"), this);
    auto* resultRow = new QHBoxLayout(results);
    success_ = Box(results, resultRow, "SuccessBox", tr("Success"));
    warning_ = Box(results, resultRow, "WarningBox", tr("Warning"));
    failure_ = Box(results, resultRow, "FailureBox", tr("Error"));
    layout->addWidget(results);

    auto* protocols = new QGroupBox(tr("Protocol:"), this);
    auto* protocolRow = new QHBoxLayout(protocols);
    smtp_ = Box(protocols, protocolRow, "SMTPBox", tr("SMTP"));
    pop3_ = Box(protocols, protocolRow, "POP3Box", tr("POP3"));
    imap_ = Box(protocols, protocolRow, "IMAPBox", tr("IMAP"));
    layout->addWidget(protocols);

    auto* modes = new QGroupBox(tr("Mode:"), this);
    auto* modeRow = new QHBoxLayout(modes);
    server_ = Box(modes, modeRow, "ServerBox", tr("Server"));
    client_ = Box(modes, modeRow, "ClientBox", tr("Client"));
    layout->addWidget(modes);

    auto* form = new QFormLayout;
    ip_ = Edit(this, "IPEdit", 127);
    ip_->setToolTip(tr("An IP pattern list such as 192.168.*.*;10.0.0.0/8, or ^ and a regular "
                       "expression"));
    value_ = Edit(this, "ValueEdit", 127);
    value_->setToolTip(tr("Texts separated by ; one of which the value holds, or ^ and a regular "
                          "expression"));
    length_ = Edit(this, "LengthEdit", 63);
    length_->setToolTip(tr("<N, <=N, >N, >=N, =N, or N (more than N)"));
    amount_ = Edit(this, "AmountEdit", 63);
    // Amount takes the same comparison forms as Duration, so it shares that tooltip.
    amount_->setToolTip(length_->toolTip());
    form->addRow(tr("IP:"), ip_);
    form->addRow(tr("Value:"), value_);
    form->addRow(tr("Duration (Sec):"), length_);
    form->addRow(tr("Amount (kB):"), amount_);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A default-constructed filter puts every control in HistoryFilter's default state. The real
    // filter comes later through SetFilter.
    SetFilter({});
}

void TSessionFilterForm::SetFilter(const monitor::HistoryFilter& f) {
    success_->setChecked(f.success);
    warning_->setChecked(f.warning);
    failure_->setChecked(f.error);
    smtp_->setChecked(f.smtp);
    pop3_->setChecked(f.pop3);
    imap_->setChecked(f.imap);
    server_->setChecked(f.server);
    client_->setChecked(f.client);
    ip_->setText(FromLatin1(f.ip));
    value_->setText(FromLatin1(f.value));
    length_->setText(FromLatin1(f.length));
    amount_->setText(FromLatin1(f.amount));
}

// The reverse of SetFilter. Note that the Error box maps to the filter's error flag. The texts go
// through Latin1Text, and done has already refused OK for any text that Latin-1 cannot carry.
monitor::HistoryFilter TSessionFilterForm::Filter() const {
    monitor::HistoryFilter f;
    f.success = success_->isChecked();
    f.warning = warning_->isChecked();
    f.error = failure_->isChecked();
    f.smtp = smtp_->isChecked();
    f.pop3 = pop3_->isChecked();
    f.imap = imap_->isChecked();
    f.server = server_->isChecked();
    f.client = client_->isChecked();
    f.ip = Latin1Text(ip_->text());
    f.value = Latin1Text(value_->text());
    f.length = Latin1Text(length_->text());
    f.amount = Latin1Text(amount_->text());
    return f;
}

// Only an accepted result is checked, so Cancel and closing always close. Returning without
// calling QDialog::done keeps the dialog open with the user's input intact.
void TSessionFilterForm::done(int result) {
    if (result == QDialog::Accepted && !CheckLatin1Fields({ip_, value_, length_, amount_}))
        return;
    QDialog::done(result);
}

// Each of the eight check boxes is a flag in the preferences keyed by a HistoryFilter value. The
// four texts have getters of their own.
monitor::HistoryFilter FilterFromPreferences(const TConsolePreferences& p) {
    monitor::HistoryFilter f;
    f.success = p.HistoryFilterChecked(HistoryFilter::Success);
    f.warning = p.HistoryFilterChecked(HistoryFilter::Warning);
    f.error = p.HistoryFilterChecked(HistoryFilter::Error);
    f.smtp = p.HistoryFilterChecked(HistoryFilter::SMTP);
    f.pop3 = p.HistoryFilterChecked(HistoryFilter::POP3);
    f.imap = p.HistoryFilterChecked(HistoryFilter::IMAP);
    f.server = p.HistoryFilterChecked(HistoryFilter::Server);
    f.client = p.HistoryFilterChecked(HistoryFilter::Client);
    f.ip = p.HistoryFilterIP();
    f.value = p.HistoryFilterValue();
    f.length = p.HistoryFilterLength();
    f.amount = p.HistoryFilterAmount();
    return f;
}

// All twelve values are written every time, so an empty text is stored as empty rather than
// skipped.
void FilterToPreferences(const monitor::HistoryFilter& f, TConsolePreferences& p) {
    p.SetHistoryFilterChecked(HistoryFilter::Success, f.success);
    p.SetHistoryFilterChecked(HistoryFilter::Warning, f.warning);
    p.SetHistoryFilterChecked(HistoryFilter::Error, f.error);
    p.SetHistoryFilterChecked(HistoryFilter::SMTP, f.smtp);
    p.SetHistoryFilterChecked(HistoryFilter::POP3, f.pop3);
    p.SetHistoryFilterChecked(HistoryFilter::IMAP, f.imap);
    p.SetHistoryFilterChecked(HistoryFilter::Server, f.server);
    p.SetHistoryFilterChecked(HistoryFilter::Client, f.client);
    p.SetHistoryFilterIP(f.ip);
    p.SetHistoryFilterValue(f.value);
    p.SetHistoryFilterLength(f.length);
    p.SetHistoryFilterAmount(f.amount);
}

} // namespace kestrova
