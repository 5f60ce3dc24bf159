/*
 * Builds the Find Accounts dialog and converts between its controls and an AccountSearch.
 * SetValues fills the controls, showing DefaultPageSize for a page size that is not positive and 0
 * for a negative start, and puts the focus on the alias field. Values reads the controls back,
 * converting each filter to Latin-1 and cutting it to FilterLimit bytes. Find accepts and Cancel
 * rejects; the caller reads Values after an accepted exec.
 */
#include "console/accounts/TAccountSearchForm.h"

#include "console/widgets/ConsoleText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

namespace kestrova {

TAccountSearchForm::TAccountSearchForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AccountSearchForm"));
    setWindowTitle(tr("Find Accounts"));
    setAccessibleName(windowTitle());

    findUserEdit_ = new QLineEdit(this);
    findUserEdit_->setObjectName(QStringLiteral("FindUserEdit"));
    // Typing stops at FilterLimit characters; Values cuts the converted bytes to the same limit
    // again.
    findUserEdit_->setMaxLength(FilterLimit);
    findUserEdit_->setAccessibleName(tr("Alias / Name"));
    findUserEdit_->setStatusTip(
        tr("Texts found in the account's alias or name; separate several with \";\""));
    findUserEdit_->setToolTip(findUserEdit_->statusTip());
    findDomainEdit_ = new QLineEdit(this);
    findDomainEdit_->setObjectName(QStringLiteral("FindDomainEdit"));
    findDomainEdit_->setMaxLength(FilterLimit);
    findDomainEdit_->setAccessibleName(tr("Domains"));
    findDomainEdit_->setStatusTip(
        tr("Texts found in the domain name; separate several with \";\""));
    findDomainEdit_->setToolTip(findDomainEdit_->statusTip());
    showUsersEdit_ = new QSpinBox(this);
    showUsersEdit_->setObjectName(QStringLiteral("ShowUsersEdit"));
    // A domain shows at least one account per page; the upper end is the largest int32_t, so any
    // positive stored page size fits.
    showUsersEdit_->setRange(1, std::numeric_limits<int32_t>::max());
    showUsersEdit_->setValue(DefaultPageSize);
    showUsersEdit_->setAccessibleName(tr("Number of results to display"));
    positionUsersEdit_ = new QSpinBox(this);
    positionUsersEdit_->setObjectName(QStringLiteral("PositionUsersEdit"));
    positionUsersEdit_->setRange(0, std::numeric_limits<int32_t>::max());
    positionUsersEdit_->setAccessibleName(tr("Start position"));

    auto* form = new QFormLayout;
    // The label is the field's buddy, so its "&" shortcut moves the focus to the field; for
    // example, Alt+D focuses the domain edit.
    const auto row = [&](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row(tr("&Alias / Name:"), findUserEdit_);
    row(tr("&Domains:"), findDomainEdit_);
    row(tr("&Number Of Results To Display:"), showUsersEdit_);
    row(tr("&Start Position:"), positionUsersEdit_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* find = buttons->addButton(tr("&Find"), QDialogButtonBox::AcceptRole);
    find->setObjectName(QStringLiteral("FindButton"));
    // Enter in any field triggers Find.
    find->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* hint =
        new QLabel(tr("Leave both texts empty to show every domain and account again."), this);
    hint->setWordWrap(true);
    // The hint uses the placeholder colour, so it reads as dimmer than the field labels.
    hint->setForegroundRole(QPalette::PlaceholderText);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    setMinimumWidth(440);
}

void TAccountSearchForm::SetValues(const AccountSearch& values) {
    findUserEdit_->setText(FromLatin1(values.userFilter));
    findDomainEdit_->setText(FromLatin1(values.domainFilter));
    // Example: a stored page size of 0 or -5 shows as 1000, and a start of -3 shows as 0.
    showUsersEdit_->setValue(values.pageSize > 0 ? values.pageSize : DefaultPageSize);
    positionUsersEdit_->setValue(values.start > 0 ? values.start : 0);
    findUserEdit_->setFocus();
}

AccountSearch TAccountSearchForm::Values() const {
    AccountSearch values;
    // Characters outside Latin-1 cannot occur in a stored alias or name.
    values.userFilter = ToLatin1(findUserEdit_->text()).value_or(std::string());
    // A text that ToLatin1 cannot convert gives an empty filter, not a partial one.
    values.domainFilter = ToLatin1(findDomainEdit_->text()).value_or(std::string());
    // std::min keeps resize from padding a shorter filter. A longer one is cut to its first 127
    // bytes.
    values.userFilter.resize(std::min<std::size_t>(values.userFilter.size(), FilterLimit));
    values.domainFilter.resize(std::min<std::size_t>(values.domainFilter.size(), FilterLimit));
    values.pageSize = showUsersEdit_->value();
    values.start = positionUsersEdit_->value();
    return values;
}

} // namespace kestrova
