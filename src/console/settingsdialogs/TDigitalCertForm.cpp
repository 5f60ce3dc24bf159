/*
 * Builds a modal dialog that collects certificate subject fields and a validity in days, then
 * writes a new certificate file chosen by the user. The constructor makes one line edit per
 * kEntries row and finds them again later by object name. Request() reads the subject fields.
 * CreateButtonClick() checks the days, asks for a target through the replaceable askSave_
 * callback, calls CreateCertificateFile, and reports the outcome through the Notifier. The dialog
 * closes only after a successful creation.
 */
#include "console/settingsdialogs/TDigitalCertForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "support/Notifier.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

constexpr std::string_view kCreated = "Certificate created successfully.";
constexpr std::string_view kNotCreated = "Certificate could not be created.";

// One row of the form: the edit's object name, its label text and its maximum length. For example,
// Country is limited to 2 characters and Days to 6 digits.
struct EntryInfo {
    const char* name;
    const char* label;
    int maxLength;
};
constexpr EntryInfo kEntries[] = {
    {"Country", "Country:", 2},
    {"State", "State:", 128},
    {"Locality", "Locality:", 128},
    {"Org", "Organziation:", 64},
    {"OrgUnit", "Organization Unit:", 64},
    {"CN", "Common Name:", 64},
    {"Email", "Email:", 128},
    {"Days", "Certificate Validity (Days):", 6},
};

} // namespace

TDigitalCertForm::TDigitalCertForm(Notifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TDigitalCertForm"));
    setWindowTitle(tr("Digital Certificate"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const EntryInfo& e : kEntries) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(e.name));
        edit->setMaxLength(e.maxLength);
        // Days accepts digits only and every other field accepts Latin-1 text. This keeps each
        // entry convertible by ToLatin1 when it is read back.
        edit->setValidator(std::string_view(e.name) == "Days" ? DigitsValidator(edit)
                                                              : Latin1Validator(edit));
        edit->setMinimumWidth(std::string_view(e.name) == "Days" ? 80 : 300);
        form->addRow(tr(e.label), edit);
    }
    // The validity starts at 365 days. The lookup works because the loop above named the edit
    // "Days".
    findChild<QLineEdit*>(QStringLiteral("Days"))->setText(QStringLiteral("365"));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* create = buttons->addButton(tr("&Create"), QDialogButtonBox::ActionRole);
    create->setObjectName(QStringLiteral("CreateButton"));
    create->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);
    connect(create, &QPushButton::clicked, this, &TDigitalCertForm::CreateButtonClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The default asker offers "cert.pem" filtered to PEM files. SetSaveAsker can replace it, and
    // an empty result means the user cancelled.
    askSave_ = [](QWidget* owner) {
        return QFileDialog::getSaveFileName(owner, tr("Save As"), QStringLiteral("cert.pem"),
                                            tr("PEM Files (*.pem)"));
    };
}

CertificateRequest TDigitalCertForm::Request() const {
    // Each field is trimmed before conversion. A text that ToLatin1 cannot convert becomes an
    // empty string rather than an error. Days is not read here; CreateButtonClick sets it.
    const auto text = [this](const char* name) {
        return ToLatin1(findChild<QLineEdit*>(QString::fromLatin1(name))->text().trimmed())
            .value_or(std::string());
    };
    CertificateRequest r;
    r.country = text("Country");
    r.state = text("State");
    r.locality = text("Locality");
    r.organization = text("Org");
    r.organizationUnit = text("OrgUnit");
    r.commonName = text("CN");
    r.email = text("Email");
    return r;
}

void TDigitalCertForm::CreateButtonClick() {
    CertificateRequest request = Request();
    // The days text is parsed untrimmed. A parse failure shows the status message as a warning and
    // leaves the dialog open with the entries intact.
    const auto days = ParseCertificateDays(
        ToLatin1(findChild<QLineEdit*>(QStringLiteral("Days"))->text()).value_or(std::string()));
    if (!days) {
        notifier_.Message(NoticeKind::Warning, days.status().message());
        return;
    }
    request.days = *days;
    QString target = askSave_ ? askSave_(this) : QString();
    // A cancelled save dialog ends the click quietly, with no notice.
    if (target.isEmpty())
        return;
    // A name with no extension gets ".pem": "mycert" becomes "mycert.pem", while "mycert.crt" is
    // kept as given.
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".pem");
    const Status created = CreateCertificateFile(request, target.toStdString());
    if (!created) {
        // The warning puts the fixed failure line first and the creator's reason on the next line.
        // The dialog stays open so the user can retry.
        notifier_.Message(NoticeKind::Warning, std::string(kNotCreated) + "\n" + created.message());
        return;
    }
    notifier_.Message(NoticeKind::Information, kCreated);
    accept();
}

} // namespace kestrova
