/*
 * A pane that shows and edits one member list held in edits_. Load fills edits_ from the file's
 * bytes and enables the controls. Add, Remove and Import change edits_, Refill redraws the rows
 * and the count from it, and Edited is emitted after a change. The pane itself writes no file.
 * ShowUnavailable (and Reset) empty the model and disable every control, and each handler returns
 * early until a Load has set loaded_. Messages go to a status label that is hidden while empty.
 */
#include "console/accounts/MemberListPane.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "support/Strings.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {

namespace {

// A member list to import is a text file; anything larger is not one.
constexpr qint64 MaxImportBytes = qint64{16} << 20;

} // namespace

MemberListPane::MemberListPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MemberListPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("MemberCountLabel"));
    count_->setTextFormat(Qt::PlainText);
    count_->setAccessibleName(tr("Number of members"));
    layout->addWidget(count_);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("MemberList"));
    list_->setAccessibleName(tr("Members"));
    // Several rows can be selected, so one Remove can take many members.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setMinimumHeight(140);
    list_->setUniformItemSizes(true); // thousands of members stay quick to show
    layout->addWidget(list_, 1);

    auto* line = new QHBoxLayout;
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("MemberEdit"));
    input_->setAccessibleName(tr("New member"));
    input_->setPlaceholderText(tr("name@domain"));
    // Latin1Validator refuses characters a Latin-1 list file cannot hold. The length is capped at
    // 255.
    input_->setValidator(Latin1Validator(input_));
    input_->setMaxLength(255);
    // What is typed here is not a field of the account: it changes nothing
    // until Add takes it.
    input_->setProperty("notAccountField", true);
    add_ = new QPushButton(tr("A&dd"), this);
    add_->setObjectName(QStringLiteral("AddMemberButton"));
    add_->setAccessibleName(tr("Add member"));
    add_->setToolTip(tr("Adds the address typed beside it; the list file is written with Save"));
    remove_ = new QPushButton(tr("Re&move"), this);
    remove_->setObjectName(QStringLiteral("RemoveMemberButton"));
    remove_->setAccessibleName(tr("Remove members"));
    remove_->setToolTip(tr("Removes the selected members; the list file is written with Save"));
    import_ = new QPushButton(tr("&Import..."), this);
    import_->setObjectName(QStringLiteral("ImportMembersButton"));
    import_->setAccessibleName(tr("Import members"));
    import_->setToolTip(tr("Adds the addresses of a text file of this computer, one a line"));
    line->addWidget(input_, 1);
    line->addWidget(add_);
    line->addWidget(remove_);
    line->addWidget(import_);
    layout->addLayout(line);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("MemberStatusLabel"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setAccessibleName(tr("Member list message"));
    layout->addWidget(status_);

    connect(add_, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(input_, &QLineEdit::returnPressed, this, [this] { AddClicked(); });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveClicked(); });
    connect(import_, &QPushButton::clicked, this, [this] { ImportClicked(); });
    // Remove is enabled only while a list is loaded and at least one row is selected.
    connect(list_, &QListWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(loaded_ && !list_->selectedItems().isEmpty()); });
    // The pane starts disabled, showing "No member list", until Load is called.
    Reset();
}

void MemberListPane::Load(const std::string& fileName, std::string_view fileBytes) {
    edits_.Load(fileBytes);
    loadedFile_ = fileName;
    loaded_ = true;
    for (QWidget* w : std::initializer_list<QWidget*>{list_, input_, add_, import_})
        w->setEnabled(true);
    // Text typed for the previous list is dropped.
    input_->clear();
    Say(QString());
    Refill();
}

void MemberListPane::ShowUnavailable(const QString& why) {
    // The model is emptied, so the handlers have nothing left to act on.
    edits_.Load({});
    loadedFile_.clear();
    loaded_ = false;
    list_->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{list_, input_, add_, remove_, import_})
        w->setEnabled(false);
    count_->setText(tr("No member list"));
    Say(why);
}

void MemberListPane::Reset() {
    ShowUnavailable(QString());
}

QString MemberListPane::Status() const {
    return status_->text();
}

void MemberListPane::Say(const QString& text) {
    status_->setText(text);
    // The label is hidden when the text is empty, so no blank line stays below the controls.
    status_->setVisible(!text.isEmpty());
}

void MemberListPane::Refill() {
    // Painting is held off while the list is cleared and every row is added in one call. This
    // keeps large lists quick.
    list_->setUpdatesEnabled(false);
    list_->clear();
    QStringList rows;
    rows.reserve(static_cast<qsizetype>(edits_.Count()));
    for (const std::string& member : edits_.Members())
        rows.push_back(FromLatin1(member));
    list_->addItems(rows);
    list_->setUpdatesEnabled(true);
    const auto n = static_cast<qulonglong>(edits_.Count());
    // Two forms are used: a count of 1 gives "1 member", and 0 gives "0 members".
    count_->setText(n == 1 ? tr("1 member") : tr("%1 members").arg(n));
    // Clearing the list also dropped the selection, so Remove starts disabled again.
    remove_->setEnabled(false);
}

void MemberListPane::AddClicked() {
    if (!loaded_)
        return;
    const auto text = ToLatin1(input_->text());
    // The typed text could not be converted to Latin-1. It stays in the edit so it can be
    // corrected.
    if (!text) {
        Say(tr("A member's address holds only Latin-1 characters."));
        return;
    }
    const kestrova::Status added = edits_.Add(*text);
    // edits_ refused the address, and its message explains why. The text is kept and focus returns
    // to the edit.
    if (!added) {
        Say(FromLatin1(added.message()));
        input_->setFocus();
        return;
    }
    input_->clear();
    Say(QString());
    Refill();
    list_->scrollToBottom();
    emit Edited();
}

void MemberListPane::RemoveClicked() {
    if (!loaded_)
        return;
    std::vector<int> rows;
    for (const QListWidgetItem* item : list_->selectedItems())
        rows.push_back(list_->row(item));
    if (rows.empty())
        return;
    // From the last row up, so the rows above keep their numbers.
    std::sort(rows.rbegin(), rows.rend());
    for (const int row : rows)
        (void)edits_.Remove(static_cast<std::size_t>(row));
    Say(QString());
    Refill();
    emit Edited();
}

void MemberListPane::ImportClicked() {
    if (!loaded_)
        return;
    // The administrator's own files: the home directory, never the
    // directory the console happened to be started in.
    const QString chosen =
        chooser_ ? chooser_()
                 : QFileDialog::getOpenFileName(this, tr("Import Members"), QDir::homePath(),
                                                tr("Text files (*.txt *.csv *.dat);;All files (*)"));
    // A cancelled dialog returns an empty path, so nothing is imported.
    if (!chosen.isEmpty())
        ImportFile(chosen);
}

void MemberListPane::ImportFile(const QString& path) {
    if (!loaded_)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Say(tr("%1 could not be read: %2").arg(path, file.errorString()));
        return;
    }
    // The size is checked before anything is read. MaxImportBytes is 16 << 20 bytes.
    if (file.size() > MaxImportBytes) {
        Say(tr("%1 is larger than 16 MB; a member list is a text file.").arg(path));
        return;
    }
    const QByteArray content = file.readAll();
    std::string bytes(content.constData(), static_cast<std::size_t>(content.size()));
    // A file written as UTF-8 is taken as such (list files hold Latin-1);
    // any other file is read as Latin-1 bytes.
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
        // Valid UTF-8 whose characters all fit Latin-1 is replaced by its Latin-1 bytes.
        if (const auto latin1 = Utf8ToLatin1(bytes))
            bytes = *latin1;
        else if (QString::fromUtf8(content).toUtf8() == content) {
            Say(tr("%1 holds characters a member list cannot hold (only Latin-1).").arg(path));
            return;
        }
    }
    const MemberListEdits::ImportReport report = edits_.Import(bytes);
    // The summary reports how many members were added and how many were already members.
    QString text = tr("Imported %1 new members from %2; %3 were members already.")
                       .arg(report.added)
                       .arg(QFileInfo(path).fileName())
                       .arg(report.alreadyMembers);
    if (!report.refused.empty()) {
        text += QLatin1Char(' ') + tr("%1 lines were not imported:").arg(report.refused.size());
        constexpr std::size_t Shown = 5;
        // At most five refused lines are listed. With 8 refused, five are shown followed by "and 3
        // more."
        for (std::size_t i = 0; i < report.refused.size() && i < Shown; ++i)
            text += QLatin1Char('\n') + FromLatin1(report.refused[i]);
        if (report.refused.size() > Shown)
            text += QLatin1Char('\n') + tr("and %1 more.").arg(report.refused.size() - Shown);
    }
    // Refill runs before Say because it does not touch the status label. The report therefore
    // stays visible.
    Refill();
    Say(text);
    // An import that added nobody emits nothing, so the pane is not reported as changed.
    if (report.added > 0)
        emit Edited();
}

} // namespace kestrova
