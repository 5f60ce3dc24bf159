#pragma once
// Which control of an editor shows which field of a fixed-layout record, and
// how the value is converted, written once as data for any record: the
// account editor, the domain editor and the policy editors describe their
// controls in a table of RecordBinding, and one binder (console/widgets/
// RecordBinder) copies a record into the controls and back by walking it.
// The record side lives here without Qt: the field description, the byte
// access through RecordView, and the conversions between stored values and
// what a control shows.

#include "store/accounts/AccountFields.h"
#include "support/ByteRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

struct DomainConfigField;

// How a field is stored.
enum class FieldWidth : uint8_t {
    Byte,  // unsigned 8-bit
    Bool,  // one byte, 0 or 1
    Word,  // unsigned 16-bit
    Int32, // signed 32-bit
    Dword, // unsigned 32-bit
    Date,  // double, days since 1899-12-30
    Text,  // length byte + `capacity` characters
};

// One field of a record, whatever record it belongs to.
struct RecordField {
    std::string_view name;
    uint32_t offset = 0;
    FieldWidth width = FieldWidth::Byte;
    uint32_t capacity = 0; // Text: characters after the length byte
    int64_t minimum = 0;   // numbers: the range a value must lie in (RangedNumber)
    int64_t maximum = 0;
};

// The field of an account or remote account record (not a Flags or Block
// field: an item of Flags is FlagField).
constexpr RecordField FieldOf(const AccountField& f) {
    constexpr FieldWidth kWidths[] = {FieldWidth::Byte,  FieldWidth::Bool,  FieldWidth::Word,
                                      FieldWidth::Int32, FieldWidth::Dword, FieldWidth::Date,
                                      FieldWidth::Text,  FieldWidth::Bool,  FieldWidth::Byte};
    return RecordField{f.name,     f.offset,  kWidths[static_cast<std::size_t>(f.type)],
                       f.capacity, f.minimum, f.maximum};
}
// Item `index` of a Flags field: the Bool at its offset.
constexpr RecordField FlagField(const AccountField& flags, uint32_t index) {
    return RecordField{flags.name, flags.offset + index, FieldWidth::Bool, 0, 0, 1};
}
// A field of the domain settings.
RecordField FieldOf(const DomainConfigField& f);

// The bytes of one record seen through field descriptions: the only thing
// the binder knows of a record, so it serves records of any type.
class RecordView {
public:
    RecordView(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <std::size_t N>
    explicit RecordView(const ByteRecord<N>& r) : RecordView(r.Data(), N) {}

    // Numbers as stored (Bool: the byte as it is); 0 for a Text or Date field.
    int64_t Number(const RecordField& f) const;
    double Date(const RecordField& f) const;
    // The text, cut to the capacity when the length byte claims more.
    std::string Text(const RecordField& f) const;
    // The field's bytes (a copy), for carrying them unchanged.
    std::string Bytes(const RecordField& f) const;
    // Every byte of the record.
    std::span<const uint8_t> All() const { return {data_, size_}; }

protected:
    const uint8_t* At(const RecordField& f, std::size_t width) const;
    const uint8_t* data_;
    std::size_t size_;
};

class MutableRecordView : public RecordView {
public:
    MutableRecordView(uint8_t* data, std::size_t size) : RecordView(data, size) {}
    template <std::size_t N>
    explicit MutableRecordView(ByteRecord<N>& r) : MutableRecordView(r.Data(), N) {}

    // Keeps the low bytes of the value that fit the field.
    void SetNumber(const RecordField& f, int64_t value) const;
    void SetDate(const RecordField& f, double days) const;
    // Cut to the capacity; the bytes after the new text keep what they held.
    void SetText(const RecordField& f, std::string_view text) const;
    void SetBytes(const RecordField& f, std::string_view bytes) const;

private:
    uint8_t* At(const RecordField& f, std::size_t width) const;
};

// Bytes a field occupies.
std::size_t FieldBytes(const RecordField& f);

enum class Conversion : uint8_t {
    Text,          // line edit: the text; storing cuts to the capacity
    Directory,     // line edit: a directory; a text that is not empty is stored with a trailing "\"
    FirstPart,     // line edit: the text up to the first ";"; the rest is kept as shown
    Pair,          // line edit and `partner`: the texts before and after the first ";"
    Number,        // number edit: a decimal number; storing keeps the low bytes that fit
    RangedNumber,  // number edit: a number outside the field's range (or none) stores 0
    Count,         // number edit: a stored 0 shows as 1
    Date,          // date edit: "yyyy/mm/dd"; the stored value stays while the text shows its day
    Check,         // check box: the `mask` bits of a number are set (all bits without a mask)
    Switch,        // check box: non-zero; checking keeps a non-zero value, else stores 1
    ListItemCheck, // item `value` of a list widget, as Check
    Index, // choice list: item i stands for items[i] (or i); an unknown value selects none and is
           // kept
    IndexOrFirst,  // choice list as Index, but an unknown value shows and stores the first item
    Radio,         // radio button: checked when the number is `value`; checked stores `value`
    RadioFallback, // radio button as Radio, also checked for a value no other radio of the field
                   // has
    Carried,       // no control: the shown record's value is stored back unchanged
};

struct RecordBinding {
    std::string_view control; // object name of the control ("" for Carried)
    RecordField field;
    Conversion conversion = Conversion::Text;
    uint32_t pages = ~0u;           // bit i set: shown on page i of the editor
    int64_t value = 0;              // Radio: the stored value; ListItemCheck: the item's row
    uint32_t mask = 0;              // Check, ListItemCheck, Number: the bits it stands for (0: all)
    bool inverted = false;          // Check, ListItemCheck: set bits clear the box
    std::span<const uint8_t> items; // Index: the stored value of each item
    std::string_view partner;       // Pair: the edit of the part after ";"
    bool shownOnly = false;         // shown, never stored (a confirmation edit)
};

constexpr uint32_t PageBit(int page) {
    return 1u << static_cast<unsigned>(page);
}

// --- conversions -------------------------------------------------------------

// The part of a number a masked binding stands for, and the number with that
// part replaced (the other bits kept).
int64_t MaskedPart(int64_t stored, uint32_t mask);
int64_t WithMaskedPart(int64_t stored, uint32_t mask, int64_t part);

// The item a stored value selects: -1 for none (Index) or 0 (IndexOrFirst)
// when the list has no item for it. `count` is the number of items.
int ItemOfStored(const RecordBinding& b, int64_t stored, int count);
// The value an item stores; nothing when the item selects nothing and the
// stored value is to be kept.
std::optional<int64_t> StoredOfItem(const RecordBinding& b, int item);

// The number of a number edit's text under the binding's conversion.
int64_t NumberOfEditText(const RecordBinding& b, std::string_view text);

// The shown and stored forms of the text conversions.
std::string TextShown(const RecordBinding& b, std::string_view stored);
// `shownStored` is the field as the editor loaded it (FirstPart keeps its rest).
std::string TextToStore(const RecordBinding& b, std::string_view text,
                        std::string_view shownStored);

} // namespace kestrova
