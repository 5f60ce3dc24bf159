#pragma once
// Who else on this machine may read the installation. The files that hold
// passwords (users.cfg, remote.cfg, settings.cfg with the database's
// connection text, odbc.ini) and the change history are the owner's alone,
// and so are the directories of the configuration: a file or directory that
// another local user can reach is a finding. `kestrova-admin doctor` lists
// the findings and fixes them; the command-line tool and the console warn,
// once, about a password file that others can read.

#include "support/Status.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct InstallPaths;

struct OpenModeFinding {
    std::string path; // host path
    bool directory = false;
    unsigned mode = 0;  // permission bits as found
    unsigned fixed = 0; // the bits the fix gives it
};

// Every finding in the installation: the configuration directory and every
// directory below it (links are not followed), the mail and logs
// directories themselves (host paths; empty ones are skipped), and the
// private files of the configuration tree: those IsPrivateFileName names and
// everything in the history directory. Directories and private files are
// findings when any group or world bit is set.
std::vector<OpenModeFinding> FindOpenModes(const InstallPaths& paths,
                                           const std::vector<std::string>& moreDirectories = {});

// The first private file of the configuration directory or of a directory
// directly inside it (a domain's users.cfg) that a group or other users can
// read: the cheap check made at every start.
std::optional<OpenModeFinding> FirstReadablePrivateFile(const InstallPaths& paths);

// "warning: PATH holds passwords and other users can read it (mode 0644); run
// kestrova-admin doctor --fix"
std::string ReadablePrivateFileWarning(const OpenModeFinding& finding);

// Gives each finding its fixed mode. The path is opened without following a
// link and changed only while it is still the kind of thing it was found as;
// the first failure is returned after the others were tried.
Status FixOpenModes(const std::vector<OpenModeFinding>& findings);

// "0644"
std::string OctalMode(unsigned mode);

} // namespace kestrova
