/*
 * Reads and writes IMAP rule lines and converts the account's stored delivery setting to and from
 * what the window shows. A rule line splits at its first ";", and the test after it goes through
 * ReadMessageTest and WriteMessageTest.
 */
#include "policy/rules/ImapRuleList.h"

#include "policy/schedule/ScheduleListText.h"
#include "support/Strings.h"

namespace kestrova::policy {

ImapRule ReadImapRule(std::string_view line) {
    ImapRule rule;
    const std::size_t split = line.find(';');
    // A line without ";" keeps an empty folder and is read whole as the test.
    if (split == std::string_view::npos) {
        rule.test = ReadMessageTest(Trim(line));
        return rule;
    }
    rule.folder = Trim(line.substr(0, split));
    rule.test = ReadMessageTest(Trim(line.substr(split + 1)));
    return rule;
}

Status WriteImapRule(const ImapRule& rule, std::string& line) {
    // Only the folder is checked for ";": the reader splits at the first one, so a ";" in the test
    // string stays in the test.
    if (rule.folder.find(';') != std::string::npos)
        return Status::Failure("The folder name must not hold the character \";\".");
    if (HoldsLineBreak(rule.folder) || HoldsLineBreak(rule.test.text))
        return Status::Failure("The string must be one line: it holds a line break.");
    line = rule.folder + ";" + WriteMessageTest(rule.test);
    return Status::Ok();
}

std::string DescribeImapRule(const ImapRule& rule) {
    return "If " + DescribeMessageTest(rule.test) + " '" +
           rule.test.text.substr(0, kImapRowStringCut) + "' Move To <" + rule.folder + ">";
}

DeliveryMailbox ReadDeliveryMailbox(std::string_view stored) {
    DeliveryMailbox shown;
    const std::size_t split = stored.find(';');
    if (split == std::string_view::npos) {
        shown.edit = std::string(stored);
    } else {
        shown.edit = std::string(stored.substr(0, split));
        std::string options;
        // Every '1' after the first ";" ticks the box and is dropped, while other characters stay
        // in the edit: "Inbox;21x" shows "Inbox;2x", ticked.
        for (const char c : stored.substr(split + 1)) {
            if (c == '1')
                shown.direct = true;
            else
                options += c;
        }
        if (!options.empty())
            shown.edit += ";" + options;
    }
    // The shown edit is cut to 63 characters after the '1's are taken out.
    if (shown.edit.size() > kDeliveryEditCapacity)
        shown.edit.resize(kDeliveryEditCapacity);
    return shown;
}

std::string WriteDeliveryMailbox(const DeliveryMailbox& shown) {
    if (!shown.direct)
        return shown.edit;
    return GetField(shown.edit, 0, ';', true) + ";" + GetField(shown.edit, 1, ';', true) + "1";
}

} // namespace kestrova::policy
