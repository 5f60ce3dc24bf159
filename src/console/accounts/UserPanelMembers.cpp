#include "console/accounts/EditorControls.h"
#include "console/accounts/MemberListPane.h"
#include "console/accounts/UserPanel.h"
#include "console/widgets/ConsoleText.h"
#include "consolecore/AccountEditorKinds.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/ListFileTable.h"
#include "store/install/Installation.h"
#include "support/Strings.h"

#include <QComboBox>
#include <QTabWidget>

// The mailing list's members: read from the list file when the "Member List"
// tab is shown, edited there, and written with the list's Save.

namespace kestrova {

namespace {

// How many times the save applies its edits again when another writer
// changed the list file between the save's read and its write.
constexpr int MemberWriteAttempts = 3;

} // namespace

bool UserPanel::MembersFromListFile() const {
    return AccountEditorKindOf(editorKind_, listServerMode_).page == EditorPage::MailingList &&
           EditorControls(this).Index("SendAllMail") == 0;
}

void UserPanel::LoadMembers() {
    if (AccountEditorKindOf(editorKind_, listServerMode_).page != EditorPage::MailingList || !context_.installation ||
        !context_.files)
        return;
    // Only while the tab is in view: a list's members are read when asked for.
    QTabWidget* pages = PageControl();
    if (!pages || !pages->currentWidget() || !pages->currentWidget()->isAncestorOf(members_))
        return;
    if (!MembersFromListFile()) {
        const auto* source = findChild<QComboBox*>(QStringLiteral("SendAllMail"));
        members_->ShowUnavailable(
            tr("The members come from \"%1\": the list has no member list file. Choose \"Users "
               "From List File\" on the Mailing List page to keep one.")
                .arg(source ? source->currentText() : QString()));
        return;
    }
    const std::string name = Trim(EditorControls(this).Text("ListFileEdit"));
    // Shown already, or edited: the edits are written to whatever file the
    // list names when it is saved, applied to that file as it is then.
    if (members_->Loaded() && (members_->LoadedFile() == name || members_->HasEdits()))
        return;
    if (name.empty()) {
        // A list without a file yet: its file is named after the alias at Save.
        members_->Load(name, {});
        return;
    }
    BusyScope busy(*this);
    const auto bytes =
        context_.files->ReadWholeFile(ConfigRelativePath(context_.installation->Paths(), name));
    if (!bytes.ok()) {
        members_->ShowUnavailable(tr("The member list %1 could not be read: %2")
                                      .arg(FromLatin1(name), FromLatin1(bytes.message())));
        return;
    }
    members_->Load(name, *bytes);
}

Status UserPanel::WriteMembers(const std::string& listFile) {
    if (listFile.empty())
        return Status::Failure("The list has no member list file name.");
    const std::string path = ConfigRelativePath(context_.installation->Paths(), listFile);
    for (int attempt = 0; attempt < MemberWriteAttempts; ++attempt) {
        // Read again: what the server or another administrator changed since
        // the tab was shown stays, and only the edited lines change.
        const auto current = context_.files->ReadWholeFile(path);
        if (!current.ok())
            return Status::Failure(current.message());
        const std::string bytes = members_->Edits().ApplyTo(*current);
        if (bytes == *current) {
            members_->Load(listFile, bytes);
            return Status::Ok();
        }
        Status written = context_.files->WriteWholeFile(path, bytes);
        if (written.ok()) {
            members_->Load(listFile, bytes);
            return written;
        }
        if (!context_.files->LastWriteRefused())
            return written;
    }
    return Status::Failure("The member list file kept changing while it was written.");
}

} // namespace kestrova
