/*
 * Turns a record field's stored number into the text an administrator reads, using only the field
 * table's own description of that field. ValueWithMeaning accepts only whole numbers. It gives
 * Booleans on or off and leaves date, text, flags and block fields bare. For other fields it tries
 * a numbered label list first, then a unit ending. AddFieldMeanings rewrites both values of each
 * Changed, non-text change whose field name it finds in the table.
 */
#include "store/history/FieldMeaning.h"

#include <cctype>

namespace kestrova {

namespace {

// Empty text is not a number, so "" and a lone "-" are never given a meaning.
bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "0 Enabled, 1 Disabled (Login), 2 ..." (after an optional "Words: "): the
// label of `value`; empty when the description is no such list or does not
// name the value.
std::string EnumeratedLabel(std::string_view value, std::string_view meaning) {
    // A leading "Words: " is dropped only when the description does not begin with a digit, so "0
    // Off: none, 1 On" keeps its first label whole.
    if (const std::size_t colon = meaning.find(": ");
        colon != std::string_view::npos && !AllDigits(meaning.substr(0, 1)))
        meaning.remove_prefix(colon + 2);
    // The final period is dropped, so the last label of "0 Enabled, 1 Disabled." reads "Disabled".
    if (!meaning.empty() && meaning.back() == '.')
        meaning.remove_suffix(1);
    // The parts at the outer level (a label may hold ", " in parentheses).
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    // Only commas outside parentheses split: "0 Enabled, 2 Disabled (Login, Receive)" gives two
    // parts, not three.
    for (std::size_t i = 0; i < meaning.size(); ++i) {
        if (meaning[i] == '(')
            ++depth;
        else if (meaning[i] == ')')
            --depth;
        else if (depth == 0 && meaning.compare(i, 2, ", ") == 0) {
            parts.push_back(meaning.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    parts.push_back(meaning.substr(start));
    if (parts.size() < 2)
        return {};
    std::string found;
    for (const std::string_view part : parts) {
        const std::size_t space = part.find(' ');
        // Every part must be "digits space label"; one part that is not rejects the whole
        // description, even when an earlier part matched.
        if (space == std::string_view::npos || space + 1 >= part.size() ||
            !AllDigits(part.substr(0, space)))
            return {}; // not a list of numbered labels
        // Numbers compare as text, so "01" never matches label "1"; a later part with the same
        // number wins.
        if (part.substr(0, space) == value)
            found = std::string(part.substr(space + 1));
    }
    return found;
}

// The unit the description names for the number; empty when none.
std::string_view Unit(std::string_view meaning) {
    struct Ending {
        std::string_view ending;
        std::string_view unit;
    };
    static constexpr Ending kEndings[] = {
        {", kB.", "kB"},
        {", bytes.", "bytes"},
        {"MB per day.", "MB per day"},
        {"Messages per day.", "messages per day"},
        {"sent out in one minute.", "messages per minute"},
    };
    // The first matching ending wins, so the table's order decides between overlapping endings.
    for (const Ending& e : kEndings)
        if (meaning.ends_with(e.ending))
            return e.unit;
    if (meaning.starts_with("Age in days") || meaning.ends_with("after this many days."))
        return "days";
    return {};
}

} // namespace

std::string ValueWithMeaning(std::string_view value, const AccountField& field) {
    std::string shown(value);
    // Negative whole numbers such as "-1" pass; "1.5" or words come back unchanged.
    if (!AllDigits(value) && !(value.size() > 1 && value[0] == '-' && AllDigits(value.substr(1))))
        return shown;
    if (field.type == AccountFieldType::Bool) {
        if (value == "0")
            return shown + " (off)";
        if (value == "1")
            return shown + " (on)";
        return shown;
    }
    if (field.type == AccountFieldType::Date || field.type == AccountFieldType::Text ||
        field.type == AccountFieldType::Flags || field.type == AccountFieldType::Block)
        return shown;
    // A label takes precedence over a unit when the description has both.
    if (const std::string label = EnumeratedLabel(value, field.meaning); !label.empty())
        return shown + " (" + label + ")";
    if (const std::string_view unit = Unit(field.meaning); !unit.empty())
        return shown + " " + std::string(unit);
    return shown;
}

void AddFieldMeanings(std::vector<FieldChange>& changes, std::span<const AccountField> fields) {
    for (FieldChange& change : changes) {
        if (change.kind != FieldChange::Kind::Changed || change.text)
            continue;
        for (const AccountField& field : fields) {
            if (field.name != change.field)
                continue;
            change.before = ValueWithMeaning(change.before, field);
            change.after = ValueWithMeaning(change.after, field);
            // Only the first table field with that name is used.
            break;
        }
    }
}

} // namespace kestrova
