/*
 * Classifies link commands by whether they only read the installation. Any code not listed here
 * counts as a write, so the server takes the installation's writer lock for it.
 */
#include "remote/server/ReadCommands.h"

namespace kestrova::remote {

bool ReadsOnly(LinkCommand command) {
    using C = LinkCommand;
    switch (command) {
    case C::ReadSettings:
    case C::ReadDomainTable:
    case C::ReadDomainConfig:
    case C::GetDomainBindings:
    case C::OpenAccounts:
    case C::NextAccount:
    case C::CloseAccounts:
    case C::CountUserAccounts:
    case C::FindAccount:
    case C::IsAliasFree:
    case C::MailboxPasswordClash:
    case C::ReadRemoteAccount:
    case C::FindFreeFileName:
    case C::ReadFile: // with the backup flag too: the session's own archive
    case C::ImapFolders:
    case C::HealthFigures:
        return true;
    default:
        return false;
    }
}

} // namespace kestrova::remote
