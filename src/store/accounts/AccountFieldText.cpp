/*
 * Converts single account-record fields between their stored bytes and text, choosing the
 * conversion by the field's AccountFieldType. ValueText reads a field and SetFromText validates
 * text and then writes it. Both are templates over the record size N, and the four public
 * functions only pick the TAccountRecord or TRemoteAccountRecord instantiation. Every path first
 * checks with Fits that the field lies inside that record, so a field that does not fit yields
 * empty text or a failure.
 */
#include "store/accounts/AccountFieldText.h"

#include "store/settings/FieldText.h"

#include <charconv>
#include <cmath>

namespace kestrova {

namespace {

template <std::size_t N> bool Fits(const AccountField& field) {
    // A width of zero arises only for a Flags or Block field with capacity 0.
    return field.Width() > 0 && field.offset + field.Width() <= N;
}

std::optional<int64_t> ParseWhole(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading "+" or spaces, and the end check refuses trailing text such as
    // "12a".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> ParseDate(std::string_view text) {
    if (text.empty())
        return 0.0;
    // yyyy/mm/dd or yyyy-mm-dd.
    if (text.size() == 10 && (text[4] == '/' || text[4] == '-') && text[7] == text[4]) {
        const auto y = ParseWhole(text.substr(0, 4));
        const auto m = ParseWhole(text.substr(5, 2));
        const auto d = ParseWhole(text.substr(8, 2));
        if (!y || !m || !d)
            return std::nullopt;
        return DateFromCalendar(static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d));
    }
    // Otherwise the entire text must be a decimal day count such as "45000.5"; infinities and NaN,
    // which from_chars can read, are refused.
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

template <std::size_t N>
std::string ValueText(const ByteRecord<N>& record, const AccountField& field) {
    if (!Fits<N>(field))
        return {};
    switch (field.type) {
    case AccountFieldType::Text:
        return FieldText(record, field);
    case AccountFieldType::Date: {
        char buffer[64];
        // A date is shown as the stored day count in the shortest text that reads back to the same
        // double, not as a calendar date.
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, FieldDate(record, field));
        return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    case AccountFieldType::Flags: {
        std::string out;
        for (uint32_t i = 0; i < field.capacity; ++i) {
            if (i)
                out.push_back(',');
            out += std::to_string(record.U8(field.offset + i));
        }
        return out;
    }
    case AccountFieldType::Block:
        return FieldBytesToHex(std::span<const uint8_t>(record.Data() + field.offset, field.capacity));
    default:
        return std::to_string(FieldNumber(record, field));
    }
}

template <std::size_t N>
Status SetFromText(ByteRecord<N>& record, const AccountField& field, std::string_view text) {
    const std::string name(field.name);
    if (!Fits<N>(field))
        return Status::Failure(name + " is not a field of this record");
    switch (field.type) {
    case AccountFieldType::Text:
        if (Status length = CheckFieldTextLength(field.name, text, field.capacity); !length)
            return length;
        SetFieldText(record, field, text);
        return Status::Ok();
    case AccountFieldType::Date: {
        const auto days = ParseDate(text);
        if (!days)
            return Status::Failure(name +
                                   " takes a date as yyyy/mm/dd or a number of days, got \"" +
                                   std::string(text) + "\"");
        SetFieldDate(record, field, *days);
        return Status::Ok();
    }
    case AccountFieldType::Flags: {
        // Values are gathered before any byte is written, so a bad item or a wrong count leaves
        // the record unchanged.
        std::vector<uint8_t> values;
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = text.find(',', from);
            const std::string_view item =
                text.substr(from, comma == std::string_view::npos ? text.npos : comma - from);
            // Items must be exactly "0" or "1" without spaces. An empty text gives one empty item
            // and fails here, while "1,0,1" for a capacity of 5 passes this loop but fails the
            // count check with "got 3".
            if (item != "0" && item != "1")
                return Status::Failure(name + " takes " + std::to_string(field.capacity) +
                                       " values of 0 or 1 separated by \",\", got \"" +
                                       std::string(text) + "\"");
            values.push_back(item == "1" ? 1 : 0);
            if (comma == std::string_view::npos)
                break;
            from = comma + 1;
        }
        if (values.size() != field.capacity)
            return Status::Failure(name + " takes " + std::to_string(field.capacity) +
                                   " values of 0 or 1 separated by \",\", got " +
                                   std::to_string(values.size()));
        for (uint32_t i = 0; i < field.capacity; ++i)
            record.SetU8(field.offset + i, values[i]);
        return Status::Ok();
    }
    case AccountFieldType::Block:
        return FieldBytesFromHex(field.name, text,
                                 std::span<uint8_t>(record.Data() + field.offset, field.capacity));
    default:
        break;
    }
    // All five number types end here; the field's minimum and maximum are passed as the allowed
    // range, so a narrowed field such as Kind gets 0..5.
    int64_t value = 0;
    if (Status number = ParseFieldNumber(field.name, text, field.minimum, field.maximum, value);
        !number)
        return number;
    SetFieldNumber(record, field, value);
    return Status::Ok();
}

} // namespace

std::string AccountFieldValueText(const TAccountRecord& record, const AccountField& field) {
    return ValueText(record, field);
}
std::string AccountFieldValueText(const TRemoteAccountRecord& record, const AccountField& field) {
    return ValueText(record, field);
}
Status SetAccountFieldFromText(TAccountRecord& record, const AccountField& field,
                               std::string_view text) {
    return SetFromText(record, field, text);
}
Status SetAccountFieldFromText(TRemoteAccountRecord& record, const AccountField& field,
                               std::string_view text) {
    return SetFromText(record, field, text);
}

} // namespace kestrova
