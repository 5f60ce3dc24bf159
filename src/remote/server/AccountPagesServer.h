#pragma once
// The server side of 4156 (a page of a domain's accounts A–Z) and 4157 (what
// named accounts' mailboxes hold). The page is cut from this process's own
// A–Z order of the domain's users.cfg (AliasOrderIndex), kept while the file
// does not change; the mailboxes are walked here with the same bounded walk
// the console uses on a local installation, and their sizes kept while their
// folders do not change. Both answer outside the store lock but for the
// look-ups in the settings and the domain table, so a long walk never holds
// up another session. Only a logged-in administrator reaches them, as every
// command after the log-in.

#include "remote/link/CommandTable.h"

#include <chrono>
#include <memory>

namespace kestrova {
class Installation;
class MailboxUsageCache;
} // namespace kestrova

namespace kestrova::remote {

class AccountPagesServer {
public:
    // `usage` keeps the sizes between requests (the service's own cache).
    AccountPagesServer(Installation& installation, std::shared_ptr<MailboxUsageCache> usage)
        : installation_(installation), usage_(std::move(usage)) {}

    static bool Handles(LinkCommand command) {
        return command == LinkCommand::AccountPageAToZ || command == LinkCommand::MailboxUsage;
    }
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request);

    // The time one 4157 request may spend walking; the names not measured
    // by then are answered as unknown.
    static constexpr std::chrono::milliseconds kUsageTime{2000};

private:
    LinkBuffer Page(const LinkBuffer& request);
    LinkBuffer Usage(const LinkBuffer& request);

    Installation& installation_;
    std::shared_ptr<MailboxUsageCache> usage_;
};

} // namespace kestrova::remote
