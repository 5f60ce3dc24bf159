/*
 * Offers recent installation directories and a path field for opening an installation. Each recent
 * entry is checked with HoldsInstallation, and entries whose installation is gone stay listed but
 * disabled. Selecting an enabled entry fills the path field, and activating it also opens it;
 * Browse fills the field too. OpenClick checks the typed path. It either stores the cleaned
 * absolute path in chosen_ and accepts, or explains the problem in the status line and keeps the
 * dialog open.
 */
#include "console/main/TOpenInstallationForm.h"

#include "consolecore/RecentInstallations.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TOpenInstallationForm::TOpenInstallationForm(const std::vector<std::string>& recent,
                                             const QString& why, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("OpenInstallationForm"));
    setWindowTitle(tr("Open Installation"));
    setModal(true);
    auto* intro = new QLabel(why, this);
    intro->setObjectName(QStringLiteral("OpenInstallationIntro"));
    intro->setWordWrap(true);
    auto* recentLabel = new QLabel(tr("&Recent installations:"), this);
    recentList_ = new QListWidget(this);
    recentList_->setObjectName(QStringLiteral("RecentInstallationList"));
    recentList_->setAccessibleName(tr("Recent installations"));
    recentLabel->setBuddy(recentList_);
    for (const std::string& entry : recent) {
        const QString path = QString::fromStdString(entry);
        auto* item = new QListWidgetItem(QDir::toNativeSeparators(path), recentList_);
        // The path as given is kept in UserRole and the native-separator form is only displayed;
        // the handlers copy the stored form into the field.
        item->setData(Qt::UserRole, path);
        if (!HoldsInstallation(entry)) {
            // Listed so the administrator sees where it was; not offered.
            item->setText(tr("%1 (no installation there now)").arg(QDir::toNativeSeparators(path)));
            // The handlers below also test this flag, so a disabled entry never fills the field.
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        }
    }
    auto* directoryLabel = new QLabel(tr("&Program directory:"), this);
    directoryEdit_ = new QLineEdit(this);
    directoryEdit_->setObjectName(QStringLiteral("InstallationDirectoryEdit"));
    directoryEdit_->setAccessibleName(tr("Program directory of the installation"));
    directoryEdit_->setPlaceholderText(tr("The directory that holds config/settings.cfg"));
    directoryLabel->setBuddy(directoryEdit_);
    auto* browse = new QPushButton(tr("&Browse..."), this);
    browse->setObjectName(QStringLiteral("BrowseInstallationButton"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("OpenInstallationStatus"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    openButton_ = new QPushButton(tr("&Open"), this);
    openButton_->setObjectName(QStringLiteral("OpenInstallationButton"));
    openButton_->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelInstallationButton"));

    connect(recentList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item && (item->flags() & Qt::ItemIsEnabled))
            directoryEdit_->setText(item->data(Qt::UserRole).toString());
    });
    connect(recentList_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (item && (item->flags() & Qt::ItemIsEnabled)) {
            directoryEdit_->setText(item->data(Qt::UserRole).toString());
            OpenClick();
        }
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, tr("Program Directory"),
                                                              directoryEdit_->text());
        if (!dir.isEmpty())
            directoryEdit_->setText(dir);
    });
    // Any edit clears a stale status message. Open needs text other than spaces.
    connect(directoryEdit_, &QLineEdit::textChanged, this, [this] {
        openButton_->setEnabled(!directoryEdit_->text().trimmed().isEmpty());
        status_->clear();
    });
    connect(openButton_, &QPushButton::clicked, this, &TOpenInstallationForm::OpenClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(directoryEdit_, 1);
    pathRow->addWidget(browse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(openButton_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(recentLabel);
    layout->addWidget(recentList_, 1);
    layout->addWidget(directoryLabel);
    layout->addLayout(pathRow);
    layout->addWidget(status_);
    layout->addLayout(buttons);
    resize(560, 380);

    // The first installation that is still there is offered.
    for (int i = 0; i < recentList_->count(); ++i) {
        if (recentList_->item(i)->flags() & Qt::ItemIsEnabled) {
            recentList_->setCurrentRow(i);
            break;
        }
    }
    // This covers the case with no entry selected, where no text change fired and Open must start
    // disabled.
    openButton_->setEnabled(!directoryEdit_->text().isEmpty());
}

void TOpenInstallationForm::OpenClick() {
    const QString typed = directoryEdit_->text().trimmed();
    if (typed.isEmpty())
        return;
    // A relative path is resolved against the working directory before it is checked.
    const QFileInfo info(typed);
    const QString path = info.absoluteFilePath();
    if (!info.isDir()) {
        status_->setText(tr("%1 is not a directory.").arg(QDir::toNativeSeparators(path)));
    } else if (!HoldsInstallation(path.toStdString())) {
        status_->setText(tr("%1 holds no installation: its config/settings.cfg is missing. Create "
                            "one with \"kestrova-admin demo create DIR\" or choose the program "
                            "directory of an existing one.")
                             .arg(QDir::toNativeSeparators(path)));
    } else {
        // cleanPath drops "." and ".." parts and a trailing separator; for example, "/opt/k/../k/"
        // becomes "/opt/k".
        chosen_ = QDir::cleanPath(path);
        accept();
        return;
    }
    // The text is selected so that typing replaces the rejected path.
    directoryEdit_->setFocus();
    directoryEdit_->selectAll();
}

} // namespace kestrova
