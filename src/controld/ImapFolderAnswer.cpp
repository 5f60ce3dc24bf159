/*
 * Answers the IMAP folder-list command for one account. It finds the account by the request's
 * address, reads the account's IMAP rule folders through the policy code and returns them as one
 * text in which each name ends with a semicolon. Every failure gives the same short reply with
 * status 1.
 */
#include "controld/ImapFolderAnswer.h"

#include "policy/rules/RuleFiles.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"

namespace kestrova::controld {

std::optional<remote::LinkBuffer> AnswerImapFolders(Installation& installation,
                                                    remote::LinkCommand command,
                                                    const remote::LinkBuffer& request) {
    if (command != remote::LinkCommand::ImapFolders)
        return std::nullopt;
    namespace L = remote::layout::ImapFolders;
    // The failure reply is only as long as the header that comes before the names.
    remote::LinkBuffer failed(L::ReplyNames);
    failed.SetI32(0, 1);
    LocalStore store(installation);
    const auto found = store.FindAccount(request.Text(L::Address), false);
    // A lookup error and an account that is not found both fail the same way.
    if (!found || !found.value())
        return failed;
    // The account's mailbox directory stays below the mail directory
    // (AccountPolicyDirectory refuses any other), whatever the record says.
    const auto folders = policy::ImapRuleFolders(installation, store, found.value()->record);
    if (!folders)
        return failed;
    std::string names;
    for (const std::string& folder : *folders)
        names += folder + ";";
    // Each name ends with ';', so "Inbox;Sent;" is 11 bytes; a list longer than MaxNames fails
    // instead of being cut short.
    if (names.size() > L::MaxNames)
        return failed;
    remote::LinkBuffer reply(L::ReplyNames + names.size());
    reply.SetI32(0, 0);
    reply.SetI32(L::ReplyLength, static_cast<int32_t>(names.size()));
    reply.SetBytes(L::ReplyNames, std::string_view(names));
    return reply;
}

} // namespace kestrova::controld
