#pragma once
// The Control service's answer to 4145, the IMAP folder list of an account,
// from the policy files of the installation it serves.

#include "remote/link/CommandTable.h"

#include <optional>

namespace kestrova {
class Installation;
}

namespace kestrova::controld {

// The reply to 4145; nothing for any other command.
std::optional<remote::LinkBuffer> AnswerImapFolders(Installation& installation,
                                                    remote::LinkCommand command,
                                                    const remote::LinkBuffer& request);

} // namespace kestrova::controld
