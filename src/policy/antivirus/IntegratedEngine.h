#pragma once
// The integrated engine's information for the windows and kestrova-admin:
// from this machine's engine library locally, from the Control service's
// (command 4132) over a link.

#include "policy/antivirus/AntivirusSettings.h"

#include <optional>

namespace kestrova {
class Installation;
}
namespace kestrova::remote {
class TCommUnit;
}

namespace kestrova::policy {

// `link` null: this machine. Nothing when the exchange over the link failed.
std::optional<EngineInformation> QueryEngineInformation(const Installation& installation,
                                                        remote::TCommUnit* link);

// The first line of Spam.db's two shown texts (locally, or command 4139);
// nothing when there is no such information.
struct SpamDatabaseTexts {
    std::string first;
    std::string second;
};
std::optional<SpamDatabaseTexts> QuerySpamDatabaseTexts(const Installation& installation,
                                                        remote::TCommUnit* link);

} // namespace kestrova::policy
