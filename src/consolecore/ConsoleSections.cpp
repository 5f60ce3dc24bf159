/*
 * Holds the fixed table of the nine sections and the lookups around it: index clamping, Ctrl+Tab
 * stepping over disabled sections, and conversion between a section index and its "#03NN" left bar
 * hint. Each entry's index field equals its position in the array, so SectionAt and
 * ConsoleSectionTable agree.
 */
#include "consolecore/ConsoleSections.h"

#include <string>

namespace kestrova {

namespace {

// Entries must stay in index order, since SectionAt indexes the array directly.
constexpr std::array<ConsoleSection, SectionCount> kSections{{
    {0, "Accounts", "&Accounts", "AccountsTabPanel", "accounts", 'A',
     "Domains and their accounts: users, mailing lists, list servers, executables, remote "
     "accounts, static routes, notifications and catalogs"},
    {1, "Server Monitor", "Server &Monitor", "MonitorTabPanel", "server-monitor", 'M',
     "State of the four services, their traffic, live sessions and the session history"},
    {2, "System", "&System", "SystemTabPanel", "system", 'S',
     "Mail server host name, delivery through DNS or a relay server, and the ports of every "
     "service"},
    {3, "Professional", "&Professional", "ProfessionalTabPanel", "professional", 'P',
     "Account storage, database logging, the LDAP address book, the remote server watchdog, "
     "tasks and tunnels"},
    {4, "Options", "&Options", "OptionsTabPanel", "options", 'O',
     "Logging, user statistics, directories, proxy, headers and footers, disk space monitor, "
     "archiving and backups"},
    {5, "Security", "S&ecurity", "SecurityTabPanel", "security", 'E',
     "SMTP restrictions, content filter, antivirus, service watchdog, tarpitting, static filters, "
     "firewall and antispam"},
    {6, "Delivery", "&Delivery", "DeliveryTabPanel", "delivery", 'D',
     "Relaying and antispam checks, delivery options, ETRN/ATRN and the network or dial-up "
     "connection"},
    {7, "Instant Messaging", "&Instant Messaging", "IMTabPanel", "instant-messaging", 'I',
     "The instant messaging server, its trusted hosts and service nodes, and message archiving"},
    // Not Ctrl+Shift+V or "Ser&vers": Pre&vious Section holds that letter in
    // the Sections menu.
    {8, "Servers", "Se&rvers", "ServersTabPanel", "servers", 'R',
     "Every server of your server list at a glance, one change carried to many, and two "
     "servers side by side"},
}};

} // namespace

std::span<const ConsoleSection> ConsoleSectionTable() {
    return kSections;
}

const ConsoleSection& SectionAt(int index) {
    // An index outside 0..8, such as -1 or 9, falls back to Accounts instead of failing.
    if (index < 0 || index >= SectionCount)
        index = 0;
    return kSections[static_cast<std::size_t>(index)];
}

int NextSection(int current, int step, const std::array<bool, SectionCount>& enabled) {
    if (current < 0 || current >= SectionCount)
        current = 0;
    // Any step is reduced to one place: 0 or 5 move forward by one.
    step = step < 0 ? -1 : 1;
    int next = current;
    for (int tries = 0; tries < SectionCount; ++tries) {
        // Adding SectionCount keeps the remainder non-negative: from 0 with step -1, (0 - 1 + 9) %
        // 9 = 8.
        next = (next + step + SectionCount) % SectionCount;
        // Section 0 is accepted whether enabled or not, so the search ends there at the latest.
        // From 7 with step +1 and section 8 disabled, 8 is skipped and 0 is returned.
        if (next == 0 || enabled[static_cast<std::size_t>(next)])
            return next;
    }
    return 0;
}

std::optional<int> LeftBarHintSection(std::string_view hint) {
    // Only the first five characters are checked, so "#0301abc" still gives 1.
    if (hint.size() < 5 || hint[0] != '#')
        return std::nullopt;
    for (std::size_t i = 1; i < 5; ++i) {
        if (hint[i] < '0' || hint[i] > '9')
            return std::nullopt;
    }
    if (hint.substr(1, 2) != "03")
        return std::nullopt;
    const int item = (hint[3] - '0') * 10 + (hint[4] - '0');
    // Two digits allow up to 99, but only 00 to 08 name a section: "#0309" gives nothing.
    if (item >= SectionCount)
        return std::nullopt;
    return item;
}

// The inverse of LeftBarHintSection for 0..8: index 3 gives "#0303".
std::string LeftBarHint(int index) {
    std::string hint = "#03";
    hint += static_cast<char>('0' + index / 10);
    hint += static_cast<char>('0' + index % 10);
    return hint;
}

} // namespace kestrova
