/*
 * Implements the acl subcommand. Run strips the verb, loads the settings record, takes --json,
 * converts every remaining argument to Latin-1 and picks a handler by verb and argument count.
 * List and Shared read a file through PolicyCliFiles and print tab-separated lines or a JSON
 * array, converting each stored Latin-1 value to UTF-8. Change validates name, user and rights
 * against the primary domain, then rewrites the owner's ACL file through EditPolicyFile. AclPath
 * turns an owner into the ACL file path used by both List and Change.
 */
#include "cli/AclCommands.h"

#include "cli/Json.h"
#include "cli/PolicyCliFiles.h"
#include "policy/imap/FolderAcl.h"
#include "policy/imap/SharedFolders.h"
#include "policy/rules/PolicyFile.h"
#include "policy/schedule/ScheduleListText.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

using namespace kestrova::policy;

constexpr const char* kAclUsage =
    "usage: kestrova-admin [--install DIR | --remote ...] acl list OWNER NAME [--json]\n"
    "       kestrova-admin ... acl grant OWNER NAME USER RIGHTS\n"
    "       kestrova-admin ... acl revoke OWNER NAME USER\n"
    "       kestrova-admin ... acl shared [--json]\n"
    "\n"
    "The access rights to the IMAP folder that the account OWNER shares under\n"
    "the name NAME (acl.dat in the owner's mailbox directory), and the server's\n"
    "list of shared folders (sharedimap.dat).\n"
    "\n"
    "  USER      an address, or \"anyone\"; without \"@\" the primary domain is added\n"
    "  RIGHTS    letters of lrswipcda: lookup, read, keep seen, write, insert,\n"
    "            post, create, delete, administer; grant replaces the user's\n"
    "            rights to the folder\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 a usage or input error.\n";

class AclCommand {
public:
    explicit AclCommand(CliContext& context) : context_(context), files_(context) {}

    // Help is taken before the verb check, so --help works with no command. --json is taken after
    // the verb is removed and before conversion, so it never counts among the values that select a
    // handler.
    int Run() {
        auto& args = context_.args;
        if (context_.TakeHelp())
            return context_.Usage(true, kAclUsage);
        if (args.empty())
            return context_.Fail(ExitUsage, "acl needs a command (see acl --help)");
        const std::string verb = args.front();
        args.erase(args.begin());
        if (const Status loaded = context_.store->LoadSettingsRecord(); !loaded)
            return context_.Fail(ExitFailed, Latin1ToUtf8(loaded.message()));
        json_ = context_.TakeFlag("--json");
        std::vector<std::string> values;
        for (const std::string& a : args) {
            const auto latin1 = Utf8ToLatin1(a);
            if (!latin1)
                return context_.Fail(ExitUsage, "arguments must be Latin-1 text");
            values.push_back(*latin1);
        }
        // Each verb needs an exact argument count; a known verb with too few or too many values
        // falls through to the same usage error as an unknown verb.
        if (verb == "shared" && values.empty())
            return Shared();
        if (verb == "list" && values.size() == 2)
            return List(values[0], values[1]);
        if (verb == "grant" && values.size() == 4)
            return Change(values[0], values[1], values[2], false, values[3]);
        if (verb == "revoke" && values.size() == 3)
            return Change(values[0], values[1], values[2], true, "");
        return context_.Fail(ExitUsage, "unknown acl command or wrong arguments (see acl --help)");
    }

private:
    // On failure AclPath stores the exit code from Fail in exit and returns nullopt, so callers
    // return exit unchanged. The file name is appended to the directory text with no separator
    // added.
    std::optional<std::string> AclPath(const std::string& owner, int& exit) {
        const auto dir = OwnerMailboxDirectory(*context_.installation, *context_.store, owner);
        if (!dir) {
            exit = context_.Fail(ExitFailed, Latin1ToUtf8(dir.message()));
            return std::nullopt;
        }
        return *dir + std::string(kAclFileName);
    }

    int List(const std::string& owner, const std::string& name) {
        int exit = ExitSuccess;
        const auto path = AclPath(owner, exit);
        if (!path)
            return exit;
        const auto text = files_.Files().ReadWholeFile(*path);
        if (!text)
            return context_.Fail(ExitFailed, Latin1ToUtf8(text.message()));
        // AclRowsFor picks the rows for NAME out of the whole file. In JSON, every element but the
        // first is preceded by a comma, so no rows print "[]".
        const auto rows = AclRowsFor(*text, name);
        if (json_)
            context_.out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (json_)
                context_.out << (i ? "," : "")
                             << "{\"user\":" << JsonString(Latin1ToUtf8(rows[i].user))
                             << ",\"rights\":" << JsonString(Latin1ToUtf8(rows[i].rights)) << "}";
            else
                context_.out << Latin1ToUtf8(rows[i].user) << "\t" << Latin1ToUtf8(rows[i].rights)
                             << "\n";
        }
        if (json_)
            context_.out << "]\n";
        return ExitSuccess;
    }

    int Change(const std::string& owner, const std::string& name, const std::string& user,
               bool remove, const std::string& rights) {
        for (const auto& [what, text] :
             {std::pair<const char*, const std::string&>{"The name", name},
              std::pair<const char*, const std::string&>{"The user", user}})
            if (Status s = CheckAclField(what, text); !s)
                return context_.Fail(ExitUsage, Latin1ToUtf8(s.message()));
        // A name or user made only of blanks is refused; the name is trimmed again where it is
        // written.
        if (Trim(name).empty() || Trim(user).empty())
            return context_.Fail(ExitUsage, "the name and the user must not be empty");
        if (Status s = CheckAclRights(rights); !s)
            return context_.Fail(ExitUsage, Latin1ToUtf8(s.message()));
        // Domain 0 is taken as the primary domain, and both CheckAclUser and EditFolderAclText
        // receive it.
        const std::string primary = context_.installation->Domains().GetDomainName(0);
        if (Status s = CheckAclUser(user, primary); !s)
            return context_.Fail(ExitUsage, Latin1ToUtf8(s.message()));
        int exit = ExitSuccess;
        const auto path = AclPath(owner, exit);
        if (!path)
            return exit;
        // The rights letters go through AclRightsMask and back through AclRightsText, so the file
        // gets the text rebuilt from the mask rather than the letters as typed. Revoke arrives
        // here with remove true and empty rights.
        const Status edited = EditPolicyFile(
            *context_.installation, files_.Files(), *path, [&](std::string& text) -> Status {
                text = EditFolderAclText(text, Trim(name), user, remove,
                                         AclRightsText(AclRightsMask(rights)), primary);
                return Status::Ok();
            });
        if (!edited)
            return context_.Fail(ExitFailed, Latin1ToUtf8(edited.message()));
        return ExitSuccess;
    }

    int Shared() {
        const auto text = files_.Files().ReadWholeFile(
            context_.installation->Paths().ConfigFile(kSharedFoldersFileName));
        if (!text)
            return context_.Fail(ExitFailed, Latin1ToUtf8(text.message()));
        // Each row that ScheduleListText yields becomes a SharedFolder, whose four fields are
        // printed as tab-separated columns or as JSON members.
        const auto rows = ScheduleListText(*text).Rows();
        if (json_)
            context_.out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SharedFolder f = ReadSharedFolder(rows[i]);
            if (json_)
                context_.out << (i ? "," : "") << "{\"name\":" << JsonString(Latin1ToUtf8(f.name))
                             << ",\"account\":" << JsonString(Latin1ToUtf8(f.account))
                             << ",\"folder\":" << JsonString(Latin1ToUtf8(f.folder))
                             << ",\"domain\":" << JsonString(Latin1ToUtf8(f.domain)) << "}";
            else
                context_.out << Latin1ToUtf8(f.name) << "\t" << Latin1ToUtf8(f.account) << "\t"
                             << Latin1ToUtf8(f.folder) << "\t" << Latin1ToUtf8(f.domain) << "\n";
        }
        if (json_)
            context_.out << "]\n";
        return ExitSuccess;
    }

    CliContext& context_;
    PolicyCliFiles files_;
    bool json_ = false;
};

} // namespace

// A new AclCommand is built for each call, so json_ starts false on every run.
int RunAclCommand(CliContext& context) {
    return AclCommand(context).Run();
}

} // namespace kestrova::cli
