/*
 * Implements the record side of the bindings: it maps account and domain field descriptions to
 * storage widths, reads and writes those widths at bounds-checked offsets, and converts between
 * stored numbers or text and what a control shows. Every access goes through RecordView::At, which
 * throws std::out_of_range instead of touching bytes past the record. The mutable view reuses that
 * check and casts the pointer back.
 */
#include "consolecore/RecordBindings.h"

#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountRecord.h"
#include "store/domains/DomainConfig.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <bit>
#include <charconv>
#include <stdexcept>

namespace kestrova {

RecordField FieldOf(const DomainConfigField& f) {
    // Any type not matched below is read as a single Byte.
    FieldWidth width = FieldWidth::Byte;
    switch (f.type) {
    case FieldType::Bool:
        width = FieldWidth::Bool;
        break;
    case FieldType::Word:
        width = FieldWidth::Word;
        break;
    case FieldType::Int32:
        width = FieldWidth::Int32;
        break;
    case FieldType::Text:
        width = FieldWidth::Text;
        break;
    default:
        break;
    }
    return RecordField{f.name, f.offset, width, f.capacity, f.minimum, f.maximum};
}

std::size_t FieldBytes(const RecordField& f) {
    switch (f.width) {
    case FieldWidth::Byte:
    case FieldWidth::Bool:
        return 1;
    case FieldWidth::Word:
        return 2;
    case FieldWidth::Int32:
    case FieldWidth::Dword:
        return 4;
    case FieldWidth::Date:
        return 8;
    case FieldWidth::Text:
        // The length byte plus the characters: capacity 30 takes 31 bytes.
        return f.capacity + 1;
    }
    return 0;
}

// --- RecordView ----------------------------------------------------------------

const uint8_t* RecordView::At(const RecordField& f, std::size_t width) const {
    // Split into two comparisons so offset + width cannot overflow: with size 100, offset 98 and
    // width 4, the test 4 > 2 refuses it.
    if (f.offset > size_ || width > size_ - f.offset)
        throw std::out_of_range("record field outside the record");
    return data_ + f.offset;
}

uint8_t* MutableRecordView::At(const RecordField& f, std::size_t width) const {
    // The pointer began as the uint8_t* given to the mutable constructor, so writing through it
    // reaches the caller's bytes.
    return const_cast<uint8_t*>(RecordView::At(f, width));
}

int64_t RecordView::Number(const RecordField& f) const {
    switch (f.width) {
    case FieldWidth::Byte:
    case FieldWidth::Bool:
        return *At(f, 1);
    case FieldWidth::Word:
        return ReadU16(At(f, 2));
    case FieldWidth::Int32:
        // Int32 and Dword differ only in the reader used, so the same four bytes can give a
        // negative or a positive number.
        return ReadI32(At(f, 4));
    case FieldWidth::Dword:
        return ReadU32(At(f, 4));
    default:
        return 0;
    }
}

double RecordView::Date(const RecordField& f) const {
    const uint8_t* p = At(f, 8);
    // The first four bytes form the low half of the double's bits and the next four the high half.
    const uint64_t bits = ReadU32(p) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
    return std::bit_cast<double>(bits);
}

std::string RecordView::Text(const RecordField& f) const {
    // At checks all capacity + 1 bytes, and the capacity is also passed as the limit for a length
    // byte that claims more.
    return ReadShortString(At(f, f.capacity + 1), f.capacity);
}

std::string RecordView::Bytes(const RecordField& f) const {
    const std::size_t width = FieldBytes(f);
    return std::string(reinterpret_cast<const char*>(At(f, width)), width);
}

void MutableRecordView::SetNumber(const RecordField& f, int64_t value) const {
    // Converted to unsigned first, so the narrowing casts below keep the low bytes: -1 stored in a
    // Word writes 0xFFFF.
    const auto bits = static_cast<uint64_t>(value);
    switch (f.width) {
    case FieldWidth::Byte:
    case FieldWidth::Bool:
        *At(f, 1) = static_cast<uint8_t>(bits);
        break;
    case FieldWidth::Word:
        WriteU16(At(f, 2), static_cast<uint16_t>(bits));
        break;
    case FieldWidth::Int32:
    case FieldWidth::Dword:
        WriteU32(At(f, 4), static_cast<uint32_t>(bits));
        break;
    // Date and Text fields are left untouched by a number.
    default:
        break;
    }
}

void MutableRecordView::SetDate(const RecordField& f, double days) const {
    // The same split as Date: low 32 bits at p, high 32 bits at p + 4.
    const auto bits = std::bit_cast<uint64_t>(days);
    uint8_t* p = At(f, 8);
    WriteU32(p, static_cast<uint32_t>(bits));
    WriteU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

void MutableRecordView::SetText(const RecordField& f, std::string_view text) const {
    WriteShortString(At(f, f.capacity + 1), f.capacity, text);
}

void MutableRecordView::SetBytes(const RecordField& f, std::string_view bytes) const {
    const std::size_t width = FieldBytes(f);
    // Any other length writes nothing, so a field is never partly overwritten.
    if (bytes.size() == width)
        std::copy(bytes.begin(), bytes.end(), At(f, width));
}

// --- conversions -------------------------------------------------------------

int64_t MaskedPart(int64_t stored, uint32_t mask) {
    // A zero mask stands for the whole number.
    if (mask == 0)
        return stored;
    // Example: stored 0x34 with mask 0x30 gives (0x34 & 0x30) >> 4 = 3.
    return static_cast<int64_t>((static_cast<uint64_t>(stored) & mask) >> std::countr_zero(mask));
}

int64_t WithMaskedPart(int64_t stored, uint32_t mask, int64_t part) {
    if (mask == 0)
        return part;
    // Example: stored 0x34, mask 0x30, part 1 gives (0x34 & ~0x30) | (0x10 & 0x30) = 0x14; bits of
    // part that shift outside the mask are dropped.
    const uint64_t shifted = static_cast<uint64_t>(part) << std::countr_zero(mask);
    return static_cast<int64_t>((static_cast<uint64_t>(stored) & ~uint64_t{mask}) |
                                (shifted & mask));
}

int ItemOfStored(const RecordBinding& b, int64_t stored, int count) {
    int item = -1;
    // Without an items table the stored value is itself the item index.
    if (b.items.empty()) {
        if (stored >= 0 && stored < count)
            item = static_cast<int>(stored);
    } else {
        for (std::size_t i = 0; i < b.items.size(); ++i) {
            // The first match wins, and a matching item at or past count is skipped.
            if (b.items[i] == stored && static_cast<int>(i) < count) {
                item = static_cast<int>(i);
                break;
            }
        }
    }
    // Example: stored 7 with three items and no match gives -1 for Index but 0 for IndexOrFirst; a
    // count of 0 keeps -1 in both.
    if (item < 0 && b.conversion == Conversion::IndexOrFirst && count > 0)
        item = 0;
    return item;
}

std::optional<int64_t> StoredOfItem(const RecordBinding& b, int item) {
    if (item < 0) {
        // For Index, no selection returns nothing, so the stored value stays as it was.
        if (b.conversion != Conversion::IndexOrFirst)
            return std::nullopt;
        item = 0;
    }
    if (b.items.empty())
        return item;
    // An item past the table has no stored value, so nothing is written.
    if (static_cast<std::size_t>(item) >= b.items.size())
        return std::nullopt;
    return b.items[static_cast<std::size_t>(item)];
}

int64_t NumberOfEditText(const RecordBinding& b, std::string_view text) {
    if (b.conversion == Conversion::RangedNumber) {
        const auto value = ParseInt(text);
        // Out of range or unparsable text gives 0 instead of being clamped: with range 1..100,
        // "150" stores 0.
        if (!value || *value < b.field.minimum || *value > b.field.maximum)
            return 0;
        return *value;
    }
    // Anything but a whole decimal number is 0.
    const std::string trimmed = Trim(text);
    int64_t value = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // Trailing characters also give 0: from_chars alone would read "12a" as 12, but end then stops
    // short of the text's end.
    if (error != std::errc() || end != trimmed.data() + trimmed.size())
        return 0;
    return value;
}

std::string TextShown(const RecordBinding& b, std::string_view stored) {
    return b.conversion == Conversion::FirstPart ? FirstPart(stored) : std::string(stored);
}

std::string TextToStore(const RecordBinding& b, std::string_view text,
                        std::string_view shownStored) {
    switch (b.conversion) {
    case Conversion::Directory:
        // Empty text stays empty instead of becoming a lone separator.
        return text.empty() ? std::string() : IncludeBackslash(text);
    case Conversion::FirstPart:
        // The part after ";" of the field as loaded is put back after a new ";", so editing the
        // shown part keeps the rest.
        return std::string(text) + ";" + SecondPart(shownStored);
    default:
        return std::string(text);
    }
}

} // namespace kestrova
