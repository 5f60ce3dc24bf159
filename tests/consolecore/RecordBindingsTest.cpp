// The record side of the editors' binder: masked parts of a number, the
// items of a choice list against stored values, the number of an edit, the
// stored forms of the text conversions, and field access that stays inside
// the record.

#include "consolecore/RecordBindings.h"

#include <array>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrova {
namespace {

TEST(RecordBindings, MaskedPartsKeepTheOtherBits) {
    struct Case {
        int64_t stored;
        uint32_t mask;
        int64_t part;
        int64_t replacedBy;
        int64_t after;
    };
    for (const Case& c :
         {Case{0x12345678, 0, 0x12345678, 7, 7},
          Case{0x000C001E, 0x0000FFFF, 0x1E, 0x2A, 0x000C002A},
          Case{0x000C001E, 0xFFFF0000, 0x0C, 0x1FFFF, 0xFFFF001E}, // cut to the mask
          Case{0xF2, 0x02, 1, 0, 0xF0}}) {
        EXPECT_EQ(MaskedPart(c.stored, c.mask), c.part);
        EXPECT_EQ(WithMaskedPart(c.stored, c.mask, c.replacedBy), c.after);
    }
}

TEST(RecordBindings, ChoiceItemsAgainstStoredValues) {
    static constexpr std::array<uint8_t, 5> kItems{0, 1, 2, 4, 3};
    RecordBinding mapped;
    mapped.conversion = Conversion::Index;
    mapped.items = kItems;
    RecordBinding plain;
    plain.conversion = Conversion::Index;
    RecordBinding first;
    first.conversion = Conversion::IndexOrFirst;
    // An unknown value selects nothing and is kept; IndexOrFirst shows and stores item 0.
    EXPECT_EQ(ItemOfStored(mapped, 4, 5), 3);
    EXPECT_EQ(ItemOfStored(mapped, 9, 5), -1);
    EXPECT_EQ(StoredOfItem(mapped, 3), 4);
    EXPECT_EQ(StoredOfItem(mapped, -1), std::nullopt);
    EXPECT_EQ(ItemOfStored(plain, 3, 3), -1);
    EXPECT_EQ(ItemOfStored(plain, 2, 3), 2);
    EXPECT_EQ(ItemOfStored(first, 7, 4), 0);
    EXPECT_EQ(StoredOfItem(first, -1), 0);
}

TEST(RecordBindings, NumbersOfEditsAndStoredTexts) {
    RecordBinding wraps;
    wraps.conversion = Conversion::Number;
    RecordBinding ranged;
    ranged.conversion = Conversion::RangedNumber;
    ranged.field = RecordField{"AccountLimit", 0, FieldWidth::Word, 0, 0, 65535};
    struct Case {
        const char* text;
        int64_t wrapped;
        int64_t inRange;
    };
    for (const Case& c : {Case{"", 0, 0}, Case{" 42 ", 42, 42}, Case{"70000", 70000, 0},
                          Case{"-1", -1, 0}, Case{"12a", 0, 0}, Case{"+5", 0, 5}}) {
        EXPECT_EQ(NumberOfEditText(wraps, c.text), c.wrapped) << c.text;
        EXPECT_EQ(NumberOfEditText(ranged, c.text), c.inRange) << c.text;
    }
    RecordBinding directory;
    directory.conversion = Conversion::Directory;
    EXPECT_EQ(TextToStore(directory, "a\\b", ""), "a\\b\\");
    EXPECT_EQ(TextToStore(directory, "", "old"), "");
    RecordBinding name;
    name.conversion = Conversion::FirstPart;
    EXPECT_EQ(TextShown(name, "Sales;the comment;more"), "Sales");
    EXPECT_EQ(TextToStore(name, "Team", "Sales;the comment;more"), "Team;the comment;more");
}

TEST(RecordBindings, FieldAccessStaysInsideTheRecord) {
    ByteRecord<8> record;
    const MutableRecordView view(record);
    const RecordField word{"w", 6, FieldWidth::Word, 0, 0, 65535};
    view.SetNumber(word, 0x12345);
    EXPECT_EQ(view.Number(word), 0x2345); // the low bytes that fit
    const RecordField text{"t", 2, FieldWidth::Text, 3, 0, 0};
    view.SetText(text, "abcdef");
    EXPECT_EQ(view.Text(text), "abc");
    const RecordField beyond{"b", 5, FieldWidth::Int32, 0, 0, 0};
    EXPECT_THROW((void)view.Number(beyond), std::out_of_range);
    EXPECT_THROW(view.SetText(RecordField{"l", 6, FieldWidth::Text, 4, 0, 0}, "x"),
                 std::out_of_range);
}

} // namespace
} // namespace kestrova
