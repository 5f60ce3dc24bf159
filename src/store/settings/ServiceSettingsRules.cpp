/*
 * Checks and stores the number entries of the Service Settings dialog. A private table gives each
 * known field its dialog label and whether it is a performance number. StoreServiceNumbers finds
 * each entry's row in the settings field table, parses its text with StrictNumber and collects the
 * values. It writes them through StoreNumber only after every entry has passed. A field absent
 * from the private table counts as not performance and is labelled by its own name.
 */
#include "store/settings/ServiceSettingsRules.h"

#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

namespace {

// field must equal a SettingsField name; label is quoted in error messages; performance marks
// entries that may not be left empty.
struct ServiceNumber {
    std::string_view field;
    std::string_view label;
    bool performance;
};

constexpr ServiceNumber kNumbers[] = {
    {"MaxHopEdit", "Max SMTP Hop Count:", false},
    {"MaxRecEdit", "Max SMTP Recipients:", false},
    {"MaxBadEdit", "Max Protocol bad commands:", false},
    {"MaxConnections", "Max Server Connections:", false},
    {"SMTPOut", "SMTP Max Client Channels:", true},
    {"POP3Out", "POP3 Max Client Channels:", true},
    {"SMTPIn", "SMTP Server Thread Cache:", true},
    {"POP3In", "POP3 Server Thread Cache:", true},
    {"IMIn", "Inst. Msg Server Thread Cache:", true},
    {"ControlIn", "Control Server Thread Cache:", true},
    {"BackLog", "Listen Back Log:", true},
    {"OutgoingPacketEdit", "Outgoing Packet Delay (ms):", true},
    {"IncomingPacketEdit", "Incoming Packet Delay (ms):", true},
    {"ResponseDelayEdit", "Protocol Response Delay (ms):", true},
    {"DNSTimeout", "DNS Query Timeout (Sec):", true},
    {"SessTimeOut", "Session Inactivity Timeout (Sec):", true},
    {"UndeliverableAfter", "Undeliverable After (Days):", false},
    {"UndeliverableWarningEdit", "Undeliverable Warning After (Hours):", false},
};

// Linear search; an unknown name gives nullptr, which IsPerformanceNumber reads as false and which
// makes ServiceEntryLabel answer with the name itself.
const ServiceNumber* Find(std::string_view field) {
    for (const ServiceNumber& n : kNumbers)
        if (n.field == field)
            return &n;
    return nullptr;
}

// A whole decimal number of 32 bits, optionally signed, spaces around it
// allowed; nothing for anything else.
std::optional<int64_t> StrictNumber(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return std::nullopt;
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    // from_chars takes a leading '-' but not '+', so one '+' is skipped by hand; a lone "+" then
    // leaves first == last and is refused.
    if (*first == '+')
        ++first;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    // The text is read into int64_t so the 32-bit bounds can be checked: "2147483648" parses but
    // is refused here.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return value;
}

} // namespace

bool IsPerformanceNumber(std::string_view field) {
    const ServiceNumber* n = Find(field);
    return n && n->performance;
}

std::string_view ServiceEntryLabel(std::string_view field) {
    const ServiceNumber* n = Find(field);
    return n ? n->label : field;
}

Status StoreServiceNumbers(TServerSettings& settings, std::span<const ServiceEntry> entries) {
    std::vector<std::pair<const SettingsField*, int64_t>> values;
    values.reserve(entries.size());
    for (const ServiceEntry& entry : entries) {
        // Text and Block names count as unknown, as does a name no row has; this check comes
        // before any parsing.
        const SettingsField* field = FindSettingsField(entry.field);
        if (!field || !field->IsNumber())
            return Status::Failure("Unknown number field " + std::string(entry.field) + ".");
        std::optional<int64_t> value = StrictNumber(entry.text);
        // Only the performance numbers insist on a number; an empty entry of
        // the others reads as 0.
        if (!value && !IsPerformanceNumber(entry.field) && Trim(entry.text).empty())
            value = 0;
        // Example: SMTPOut with " " fails with "SMTP Max Client Channels:" needs a number., and
        // MaxHopEdit with "12a" fails with "Max SMTP Hop Count:" is not a valid number: "12a". The
        // entry text is quoted untrimmed.
        if (!value)
            return Status::Failure(
                "\"" + std::string(ServiceEntryLabel(entry.field)) + "\" " +
                (Trim(entry.text).empty()
                     ? std::string("needs a number.")
                     : "is not a valid number: \"" + std::string(entry.text) + "\"."));
        values.emplace_back(field, *value);
    }
    for (const auto& [field, value] : values)
        settings.StoreNumber(*field, value);
    return Status::Ok();
}

} // namespace kestrova
