/*
 * Shows a proxy's settings on two tabbed pages and writes them back only when every field passes
 * its key's rules. SetSettings copies the settings into settings_ and fills the controls. Enabling
 * re-runs whenever a check box or radio button is clicked, so dependent controls follow the boxes
 * they hang on. On OK, done builds an edited copy and validates it step by step. The copy replaces
 * settings_ only when every step succeeds. The filter buttons hand the stored file names to the
 * opener set through SetFilterOpener.
 */
#include "console/dialogs/TProxyForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/Widgets.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Sets the Qt object name and returns the same pointer, so a widget can be created, named and
// stored in one expression.
template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Single-line text field: the Latin-1 validator refuses characters outside that set as they are
// typed, and input is capped at 255 characters.
QLineEdit* TextEdit(const char* name, QWidget* parent) {
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setValidator(Latin1Validator(edit));
    edit->setMaxLength(255);
    return edit;
}

// Number field: digits only and at most 10 characters. The fixed maximum width keeps it narrow
// next to its long row label.
QLineEdit* NumberEdit(const char* name, QWidget* parent) {
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setValidator(DigitsValidator(edit));
    edit->setMaxLength(10);
    edit->setMaximumWidth(110);
    return edit;
}

} // namespace

TProxyForm::TProxyForm(Notifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TProxyForm"));
    setWindowTitle(tr("Proxy Server Settings"));
    auto* layout = new QVBoxLayout(this);
    pages_ = Named(new QTabWidget(this), "PageControl");
    layout->addWidget(pages_);

    auto* general = Named(new QWidget(pages_), "GeneralSheet");
    auto* g = new QVBoxLayout(general);
    // Object names come before captions in every Named call; the names, not the captions, identify
    // the controls.
    active_ = Named(new QCheckBox(tr("Active"), general), "ActiveBox");
    g->addWidget(active_);
    logging_ = Named(new QCheckBox(tr("Logging"), general), "LoggingBox");
    g->addWidget(logging_);
    auto* form = new QFormLayout;
    loggingPath_ = TextEdit("LoggingPathEdit", general);
    loggingPathButton_ =
        Named(new QPushButton(QStringLiteral("..."), general), "LoggingPathButton");
    loggingPathButton_->setFixedWidth(40);
    auto* pathLine = new QHBoxLayout;
    pathLine->addWidget(loggingPath_, 1);
    pathLine->addWidget(loggingPathButton_);
    form->addRow(tr("Logging Path:"), pathLine);
    g->addLayout(form);
    auto* modes = new QHBoxLayout;
    standardLogging_ = Named(new QRadioButton(tr("Standard Logging"), general), "StandardLogging");
    dayLogging_ = Named(new QRadioButton(tr("Day Logging"), general), "DayLogging");
    modes->addWidget(standardLogging_);
    modes->addWidget(dayLogging_);
    modes->addStretch(1);
    g->addLayout(modes);
    auto* days = new QFormLayout;
    deleteLogs_ = NumberEdit("DeleteLogsEdit", general);
    days->addRow(tr("&Delete logs older than (Days):"), deleteLogs_);
    g->addLayout(days);
    commonLog_ =
        Named(new QCheckBox(tr("Use Extended Common Log Format"), general), "CommonLogBox");
    g->addWidget(commonLog_);
    auto* proxyForm = new QFormLayout;
    parentProxy_ = TextEdit("ParentProxyEdit", general);
    proxyForm->addRow(tr("Parent Proxy:"), parentProxy_);
    g->addLayout(proxyForm);
    auto* filters = new QHBoxLayout;
    filter_ = Named(new QPushButton(tr("Proxy Filter..."), general), "ProxyFilterButton");
    tunnelFilter_ =
        Named(new QPushButton(tr("Proxy Tunnel Filter..."), general), "ProxyTunnelFilterButton");
    filters->addWidget(filter_);
    filters->addWidget(tunnelFilter_);
    filters->addStretch(1);
    g->addLayout(filters);
    authenticate_ = Named(new QCheckBox(tr("Require Authentication"), general), "AuthenticateBox");
    g->addWidget(authenticate_);
    g->addWidget(new QLabel(tr("Users:"), general));
    users_ = Named(new QPlainTextEdit(general), "UsersMemo");
    users_->setMinimumHeight(80);
    g->addWidget(users_);
    g->addWidget(new QLabel(tr("Syntax: username:password"), general));
    pages_->addTab(general, tr("General"));

    auto* av = Named(new QWidget(pages_), "AntivirusSheet");
    auto* a = new QVBoxLayout(av);
    antivirus_ = Named(new QCheckBox(tr("Enabled"), av), "AntivirusBox");
    a->addWidget(antivirus_);
    auto* avForm = new QFormLayout;
    antivirusSize_ = NumberEdit("AntivirusSizeEdit", av);
    avForm->addRow(tr("&Number Of Bytes To Hold In Memory Before Using Large Files Mode:"),
                   antivirusSize_);
    antivirusPercentage_ = NumberEdit("AntivirusPercentageEdit", av);
    avForm->addRow(tr("&Percentage Of Size To Send To Browser For Large Files (%):"),
                   antivirusPercentage_);
    bypass_ = TextEdit("BypassEdit", av);
    avForm->addRow(tr("Bypass Types:"), bypass_);
    a->addLayout(avForm);
    a->addStretch(1);
    pages_->addTab(av, tr("Antivirus"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QCheckBox* box : {active_, logging_, authenticate_, antivirus_, commonLog_})
        connect(box, &QCheckBox::clicked, this, [this] { Enabling(); });
    for (QRadioButton* radio : {standardLogging_, dayLogging_})
        connect(radio, &QRadioButton::clicked, this, [this] { Enabling(); });
    // An empty result means the folder dialog was cancelled, and the field keeps its text. A
    // folder that converts to Latin-1 is passed through IncludeBackslash before it is shown.
    connect(loggingPathButton_, &QPushButton::clicked, this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(this, tr("Browse for Folder"), loggingPath_->text());
        if (dir.isEmpty())
            return;
        // A folder whose name the file cannot hold shows as it is, and OK
        // names the character.
        if (const auto latin1 = ToLatin1(dir))
            loggingPath_->setText(FromLatin1(IncludeBackslash(*latin1, true, true)));
        else
            loggingPath_->setText(dir);
    });
    // Both filter buttons pass the file names held in settings_, that is, as last given by
    // SetSettings or kept by a successful OK. This window never edits them. Nothing happens until
    // SetFilterOpener has supplied an opener.
    connect(filter_, &QPushButton::clicked, this, [this] {
        if (openFilter_)
            openFilter_(settings_.filterFile, false);
    });
    connect(tunnelFilter_, &QPushButton::clicked, this, [this] {
        if (openFilter_)
            openFilter_(settings_.tunnelFilterFile, true);
    });
}

// Resetting the result to Rejected means a reused window never reports an earlier OK before this
// run ends. Exactly one radio button is checked, from dayLogging. The page, the focus and the
// enabled state are all reset, so each call starts from the General page.
void TProxyForm::SetSettings(const TProxySettings& settings, bool antivirusAvailable) {
    settings_ = settings;
    antivirusAvailable_ = antivirusAvailable;
    setResult(QDialog::Rejected);
    active_->setChecked(settings.active);
    logging_->setChecked(settings.logging);
    loggingPath_->setText(FromLatin1(settings.LoggingPathShown()));
    (settings.dayLogging ? dayLogging_ : standardLogging_)->setChecked(true);
    deleteLogs_->setText(QString::number(settings.deleteLogs));
    commonLog_->setChecked(settings.commonLog);
    parentProxy_->setText(FromLatin1(settings.parentProxy));
    authenticate_->setChecked(settings.authenticate);
    users_->setPlainText(FromLatin1(settings.UsersShown()));
    antivirus_->setChecked(settings.antivirus);
    antivirusSize_->setText(QString::number(settings.antivirusSize));
    antivirusPercentage_->setText(QString::number(settings.antivirusPercentage));
    bypass_->setText(FromLatin1(settings.BypassShown()));
    pages_->setCurrentIndex(0);
    active_->setFocus();
    Enabling();
}

// Enabled state follows a chain of conditions. Active gates logging, parent proxy, the filters and
// authentication. Logging additionally gates the path, browse button, mode radios and log format.
// Delete-days also needs Day Logging. The users memo needs Require Authentication. Antivirus
// controls need the engine to be available as well. Example: active on, logging off, Day Logging
// selected gives a disabled delete-days field.
void TProxyForm::Enabling() {
    const bool active = active_->isChecked();
    const bool logging = active && logging_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{logging_, parentProxy_, filter_,
                                                      tunnelFilter_, authenticate_})
        w->setEnabled(active);
    for (QWidget* w : std::initializer_list<QWidget*>{loggingPath_, loggingPathButton_,
                                                      standardLogging_, dayLogging_, commonLog_})
        w->setEnabled(logging);
    users_->setEnabled(active && authenticate_->isChecked());
    deleteLogs_->setEnabled(logging && dayLogging_->isChecked());
    antivirus_->setEnabled(active && antivirusAvailable_);
    const bool av = active && antivirus_->isChecked() && antivirusAvailable_;
    for (QWidget* w :
         std::initializer_list<QWidget*>{antivirusSize_, antivirusPercentage_, bypass_})
        w->setEnabled(av);
}

// Cancel closes at once and leaves settings_ untouched.
void TProxyForm::done(int result) {
    if (result != QDialog::Accepted) {
        QDialog::done(result);
        return;
    }
    // Work goes on a copy, so a refusal at any step below returns with settings_ unchanged.
    // Returning without calling QDialog::done keeps the window open for correction.
    TProxySettings edited = settings_;
    edited.active = active_->isChecked();
    edited.logging = logging_->isChecked();
    edited.dayLogging = dayLogging_->isChecked();
    edited.commonLog = commonLog_->isChecked();
    edited.authenticate = authenticate_->isChecked();
    edited.antivirus = antivirus_->isChecked();
    // The Latin-1 check runs first, before any text is converted for the settings.
    if (!CheckLatin1Fields({loggingPath_, parentProxy_, deleteLogs_, antivirusSize_,
                            antivirusPercentage_, bypass_, users_},
                           &notifier_))
        return;
    // The logging directory as it was shown keeps the file's bytes; a
    // directory typed anew is set by the rules of its key.
    if (const Status path = edited.SetLoggingPathShown(Latin1Text(loggingPath_->text())); !path) {
        // Each check stops at the first failure and shows only that message.
        notifier_.Message(NoticeKind::Warning, path.message());
        return;
    }
    // Each text goes through the rules of its key, so a value proxy.cfg
    // would read back as something else is refused here, naming it.
    const std::pair<const char*, QString> texts[] = {
        {"Parent_Proxy", parentProxy_->text()},
        {"DeleteLogs", deleteLogs_->text().trimmed()},
        {"AntivirusSize", antivirusSize_->text()},
        {"AntivirusPercentage", antivirusPercentage_->text()},
        {"AntivirusBypass", bypass_->text()},
    };
    // Keys are applied in table order, so with two bad values only the one for the earlier key,
    // such as Parent_Proxy before DeleteLogs, is reported. Only the DeleteLogs text is trimmed
    // before it is checked.
    for (const auto& [key, text] : texts) {
        if (const Status set = SetProxyValue(edited, *FindProxyKey(key), Latin1Text(text)); !set) {
            notifier_.Message(NoticeKind::Warning, set.message());
            return;
        }
    }
    // Users are set last; a refusal here still discards every earlier change in the copy.
    if (const Status users = edited.SetUsersShown(Latin1Text(users_->toPlainText())); !users) {
        notifier_.Message(NoticeKind::Warning, users.message());
        return;
    }
    // Stores the accepted copy before closing, so Settings() returns it once the window reports
    // Accepted.
    settings_ = edited;
    QDialog::done(result);
}

} // namespace kestrova
