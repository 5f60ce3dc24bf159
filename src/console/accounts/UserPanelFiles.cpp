/*
 * Opens and picks the files an account editor refers to. View clicks arrive with a button tag,
 * which ListFileViewClick maps to one of three sources: a field whose text names the file, a file
 * in the mailbox directory, or the remote account's file base. Tags it does not handle go to the
 * shared list files. OpenFile is the one path into the text editor and records the opened editor
 * in lastEditor_. Browse clicks fill the field that kListFileEdits gives for the tag, and the
 * domain administrator's list gets initial contents before it is opened.
 */
#include "console/accounts/EditorControls.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/widgets/ConsoleText.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/ListFileTable.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/install/Installation.h"
#include "support/Notifier.h"
#include "support/PathForm.h"

#include <QDir>
#include <QFileDialog>
#include <array>

// The account editor's files: the ":" buttons that open a file in the text
// editor, the "..." buttons that pick one, and the domain list of a Domain
// Administrator.

namespace kestrova {

namespace {

// The "..." buttons of the list files, by the tag of ListFileButtonClick.
constexpr std::array<const char*, 8> kListFileEdits{
    "ListFileEdit",     "SubListFileEdit",    "HeaderEdit", "FooterEdit",
    "ListServHelpEdit", "ListServerListFile", "AllowEdit",  "LeaveEdit"};

} // namespace

// Works out the mailbox directory from what the form shows rather than from the stored record. The
// current user's record is copied, forced to the User kind and given the typed path with a
// trailing backslash, while an empty path is passed as it is. No directory gives an empty string,
// which every caller here treats as nothing to open. It needs context_.installation, and each
// caller checks it first.
std::string UserPanel::MailboxDirectoryShown() const {
    TAccountRecord record;
    if (const TUser* user = CurrentUser())
        record = user->Record;
    record.SetKind(AccountKindCode::User);
    const std::string path = EditorControls(this).Text("MailBoxPathEdit");
    record.User().SetMailboxPath(path.empty() ? path : IncludeBackslash(path));
    return MailboxDirectory(*context_.installation, record).value_or(std::string());
}

// Returns false only when the file can't be read or the initial write fails. No directory counts
// as success, and a file with any content is left alone, so only an empty file is given the
// initial domain list.
bool UserPanel::EnsureAdministeredDomains() {
    const std::string directory = MailboxDirectoryShown();
    if (directory.empty())
        return true;
    const std::string file = directory + std::string(AdministeredDomainsFileName);
    auto bytes = context_.files->ReadWholeFile(file);
    if (!bytes.ok())
        return false;
    if (!bytes->empty())
        return true;
    return context_.files->WriteWholeFile(file, InitialAdministeredDomains(DomainName())).ok();
}

// Does nothing without installation, file access or notifier. A null editor from OpenTextEditor
// leaves lastEditor_ at the previous editor.
void UserPanel::OpenFile(const std::string& fileName, const std::string& example, bool localOnly) {
    if (!context_.installation || !context_.files || !context_.notifier)
        return;
    TextEditorContext editor{context_.installation, context_.files, context_.notifier,
                             context_.preferences, window()};
    if (TEditForm* form = OpenTextEditor(editor, fileName, example, false, false, localOnly))
        lastEditor_ = form;
}

void UserPanel::ListFileViewClick(int tag) {
    if (!context_.installation)
        return;
    const EditorControls c(this);
    const InstallPaths& paths = context_.installation->Paths();
    const std::string domain = DomainName();
    const auto field = [&c](const char* name) {
        return c.Text(name);
    };
    // For a new remote account, the file base is rebuilt from the domain and the typed remote name
    // on each click, so it follows edits to that name. With no base, nothing opens, and only the
    // .rt file gets redirect.dat as its example.
    const auto remoteFile = [&](std::string_view extension) {
        TRemoteAccountRecord& r = remoteRecord_;
        if (newAccount_)
            r.SetFileBase(RemoteFileBase(domain, c.Text("RemoteNameEdit")));
        if (r.FileBase().empty())
            return;
        OpenFile(r.FileBase() + std::string(extension), extension == ".rt" ? "redirect.dat" : "");
    };
    switch (tag) {
    case 1:
        // An empty list file name is first filled with domain backslash alias .txt: alias news in
        // example.com gives example.com\news.txt. Without an alias the field stays empty.
        if (field("ListFileEdit").empty() && !FirstAliasShown().empty())
            c.SetText("ListFileEdit", domain + "\\" + FirstAliasShown() + ".txt");
        OpenFile(field("ListFileEdit"), "listfile.dat");
        return;
    case 2:
        OpenFile(field("SubListFileEdit"), "");
        return;
    case 3: {
        // An empty responder name is filled from the first alias plus .txt, and the name is then
        // resolved by ResponderFilePath within the domain.
        if (field("RespondWithEdit").empty())
            c.SetText("RespondWithEdit", FirstAliasShown() + ".txt");
        const std::string name = field("RespondWithEdit");
        if (!name.empty())
            OpenFile(ResponderFilePath(paths, domain, name), "variables.dat");
        return;
    }
    case 4:
        OpenFile(field("ValidityFileEdit"), "");
        return;
    case 5:
        OpenFile(field("HeaderEdit"), "");
        return;
    case 6:
        OpenFile(field("FooterEdit"), "");
        return;
    case 7:
        OpenFile(field("ListServHelpEdit"), "");
        return;
    case 22:
        OpenFile(field("TextFileNEdit"), "");
        return;
    case 23:
    case 54: {
        // Tags 23 and 54 open norespond.dat or spamadmin.dat in the mailbox directory the form
        // currently shows. Nothing opens without one.
        const std::string directory = MailboxDirectoryShown();
        if (!directory.empty())
            OpenFile(directory + (tag == 23 ? "norespond.dat" : "spamadmin.dat"), "");
        return;
    }
    case 32:
        remoteFile(".hdr");
        return;
    case 37:
        remoteFile(".dom");
        return;
    case 38:
        remoteFile(".rt");
        return;
    case 35:
        // Only the first part of the list server's list file field names the file.
        OpenFile(FirstPart(field("ListServerListFile")), "");
        return;
    case 40:
        OpenFile(field("AllowEdit"), "");
        return;
    case 41:
        OpenFile(field("LeaveEdit"), "");
        return;
    default:
        break;
    }
    // The global lists and the console's own files.
    if (!context_.files || !context_.notifier)
        return;
    TextEditorContext editor{context_.installation, context_.files, context_.notifier,
                             context_.preferences, window()};
    // Any tag not handled above is passed to OpenListFile, which decides the file. A null form
    // keeps the previous lastEditor_.
    if (TEditForm* form = OpenListFile(editor, tag))
        lastEditor_ = form;
}

// Tags 1 to 8 index kListFileEdits from 1, so tag 3 fills HeaderEdit, and any other tag is
// ignored. When fileChooser_ is set, it replaces the file dialog.
void UserPanel::ListFileButtonClick(int tag) {
    if (tag < 1 || tag > static_cast<int>(kListFileEdits.size()))
        return;
    // The list files live in the configuration directory: the dialog starts
    // there (the server's files are not on this machine in remote mode, so it
    // starts in the home directory then), never in the directory the console
    // was started in.
    const bool local = context_.installation && !context_.remoteMode;
    const std::string configDir =
        local ? ToHostPath(context_.installation->Paths().ConfigDir) : std::string();
    const QString start = local ? QString::fromLocal8Bit(configDir) : QDir::homePath();
    const QString chosen = fileChooser_ ? fileChooser_()
                                        : QFileDialog::getOpenFileName(this, tr("Open"), start,
                                                                       tr("All files (*.*)"));
    if (chosen.isEmpty())
        return;
    // A name that can't be converted to Latin-1 becomes empty and so clears the field.
    std::string name = ToLatin1(chosen).value_or(std::string());
    // A file below the configuration directory is named relative to it, as
    // the server resolves list file names.
    if (local && !configDir.empty() && name.size() > configDir.size() &&
        name.compare(0, configDir.size(), configDir) == 0)
        name = ToStoredPath(name.substr(configDir.size()));
    // The prefix match requires a longer name, so a choice equal to the configuration directory
    // itself isn't shortened. With directory D and a chosen file D plus lists\a.txt, ToStoredPath
    // gets lists\a.txt.
    EditorControls(this).SetText(kListFileEdits[static_cast<std::size_t>(tag - 1)], name);
}

// Unlike the list files, this gives the dialog no start directory and stores the full chosen path
// without making it relative.
void UserPanel::ApplicationButtonClick() {
    const QString chosen = fileChooser_ ? fileChooser_()
                                        : QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                                                       tr("All files (*.*)"));
    if (!chosen.isEmpty())
        EditorControls(this).SetText("ApplicationEdit", ToLatin1(chosen).value_or(std::string()));
}

// Opens the administered domains list only once it exists with content. A failure to read or
// create it goes to Fail, and nothing opens.
void UserPanel::DomainIndexButtonClick() {
    if (!context_.installation || !context_.files)
        return;
    const std::string directory = MailboxDirectoryShown();
    if (directory.empty())
        return;
    if (!EnsureAdministeredDomains()) {
        Fail();
        return;
    }
    OpenFile(directory + std::string(AdministeredDomainsFileName), "domain.dat");
}

} // namespace kestrova
