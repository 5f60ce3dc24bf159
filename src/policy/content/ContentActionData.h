/*
 * Gives typed access to the 1994-byte action block held in a content filter's action data file.
 * Every accessor reads or writes a fixed offset of the one ByteRecord, so the object is nothing
 * but the block's bytes. Each action is a flag byte followed by that action's text fields.
 * Equality is the defaulted comparison of that single member.
 */
#pragma once
// The action data file of a content filter: one block of 1994 bytes with the
// respond, send, header edit, header/footer, copy, append and extract
// actions, each a flag followed by its fields.

#include "support/ByteRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::policy {

class TContentActionData {
public:
    // Matches the block's size: the last field, ExtractPackages, is the flag at 1993, the final
    // byte.
    static constexpr std::size_t Size = 1994;

    ByteRecord<Size>& Raw() { return bytes_; }
    const ByteRecord<Size>& Raw() const { return bytes_; }

// Defines Name() and SetName() for a one-byte flag at offset off.
#define KESTROVA_CAD_FLAG(Name, off)                                                               \
    bool Name() const {                                                                            \
        return bytes_.Bool(off);                                                                   \
    }                                                                                              \
    void Set##Name(bool v) {                                                                       \
        bytes_.SetBool(off, v);                                                                    \
    }
// Defines a text field of at most cap characters at off, and exposes cap as NameCapacity so
// callers can check lengths. Each field spans cap + 1 bytes: RespondFrom starts at 1 with cap 63,
// and the next field starts at 65.
#define KESTROVA_CAD_TEXT(Name, off, cap)                                                          \
    static constexpr std::size_t Name##Capacity = cap;                                             \
    std::string Name() const {                                                                     \
        return bytes_.Text(off, cap);                                                              \
    }                                                                                              \
    void Set##Name(std::string_view v) {                                                           \
        bytes_.SetText(off, cap, v);                                                               \
    }

    // The offsets follow one another without overlap, and every field ends below Size. Moving one
    // field shifts nothing else, so a new field needs a free range between its neighbours.
    KESTROVA_CAD_FLAG(Respond, 0)
    KESTROVA_CAD_TEXT(RespondFrom, 1, 63)
    KESTROVA_CAD_TEXT(RespondSubject, 65, 63)
    KESTROVA_CAD_FLAG(RespondFromFile, 129)
    KESTROVA_CAD_TEXT(RespondText, 130, 255)
    KESTROVA_CAD_FLAG(Send, 386)
    KESTROVA_CAD_TEXT(SendFrom, 387, 63)
    KESTROVA_CAD_TEXT(SendTo, 451, 63)
    KESTROVA_CAD_TEXT(SendSubject, 515, 63)
    KESTROVA_CAD_FLAG(SendFromFile, 579)
    KESTROVA_CAD_TEXT(SendText, 580, 255)
    KESTROVA_CAD_FLAG(Header, 836)
    KESTROVA_CAD_TEXT(HeaderFile, 837, 127)
    KESTROVA_CAD_FLAG(HeaderFooter, 965)
    KESTROVA_CAD_TEXT(HeaderFooterHeader, 966, 127)
    KESTROVA_CAD_TEXT(HeaderFooterFooter, 1094, 127)
    KESTROVA_CAD_FLAG(Copy, 1222)
    KESTROVA_CAD_TEXT(CopyTo, 1223, 127)
    KESTROVA_CAD_FLAG(Append, 1351)
    KESTROVA_CAD_TEXT(AppendText, 1352, 255)
    KESTROVA_CAD_TEXT(AppendFile, 1608, 255)
    KESTROVA_CAD_FLAG(Extract, 1864)
    KESTROVA_CAD_TEXT(ExtractTo, 1865, 127)
    KESTROVA_CAD_FLAG(ExtractPackages, 1993)

#undef KESTROVA_CAD_FLAG
#undef KESTROVA_CAD_TEXT

    friend bool operator==(const TContentActionData&, const TContentActionData&) = default;

private:
    // All state is this byte record; Raw hands it to code that reads or writes the file directly.
    ByteRecord<Size> bytes_;
};

static_assert(TContentActionData::Size == 1994);

} // namespace kestrova::policy
