#pragma once
// rules.dat, an account's IMAP rules: one rule per line, the target folder,
// ";" and a message test. And the account's delivery setting that the rules
// window edits beside them: the default delivery mailbox, optionally ";" and
// option characters, "1" meaning direct mailbox delivery.

#include "policy/rules/MessageTest.h"
#include "support/Status.h"

#include <string>
#include <string_view>

namespace kestrova::policy {

struct ImapRule {
    std::string folder; // "Inbox", or levels joined by "\"
    MessageTest test;
    bool operator==(const ImapRule&) const = default;
};

// The folder is the text before the first ";", the test the rest, trimmed. A
// line without ";" has no folder.
ImapRule ReadImapRule(std::string_view line);
// folder ";" test. A folder holding ";" would move the split, and any field
// holding a line break would split the line: both are refused.
[[nodiscard]] Status WriteImapRule(const ImapRule& rule, std::string& line);

// The cut of the string in a row; the file keeps it whole.
inline constexpr std::size_t kImapRowStringCut = 32;
// "If Sender Contains String 'viagra' Move To <Junk>".
std::string DescribeImapRule(const ImapRule& rule);

// The delivery setting as the window shows it: the edit (mailbox and any
// option characters other than "1") and the "Direct Mailbox SMTP Delivery"
// box.
struct DeliveryMailbox {
    std::string edit;
    bool direct = false;
    bool operator==(const DeliveryMailbox&) const = default;
};
inline constexpr std::size_t kDeliveryEditCapacity = 63;
DeliveryMailbox ReadDeliveryMailbox(std::string_view stored);
// Ticked: the part before the first ";", ";", the part between the first and
// the second ";" and "1"; unticked: the edit as it is.
std::string WriteDeliveryMailbox(const DeliveryMailbox& shown);

} // namespace kestrova::policy
