#pragma once
// One condition of a content filter, 524 bytes; a conditions file is an array
// of them in rule order with no header. The account editor's ".sms" and ".sr"
// lists are conditions files as well.

#include "support/ByteRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::policy {

// What a condition tests (the byte at offset 1).
enum class ContentExpression : uint8_t {
    String = 0,
    Size = 2,
    AllMessages = 3,
    Execution = 4,
    Rbl = 5,
    LocalRemote = 6,
    Rfc822 = 7,
};

class TContentCondition {
public:
    static constexpr std::size_t Size = 524;
    static constexpr std::size_t ContainCapacity = 255;
    static constexpr std::size_t DummyCapacity = 249;

    // Option bits at offset 515.
    static constexpr uint8_t CaseSensitiveBit = 1;
    static constexpr uint8_t ParseXmlBit = 2;
    static constexpr uint8_t BareLfBit = 1;
    static constexpr uint8_t DotLineBit = 2; // CRLF.CRLF inside the message
    static constexpr uint8_t EofBit = 4;     // EOF inside the message
    // Bits of the integer at offset 520 for the local/remote condition.
    static constexpr int32_t RecipientBit = 1;
    static constexpr int32_t RemoteBit = 2;
    static constexpr int32_t AccountTestBit = 4;
    static constexpr int32_t AccountExistsBit = 8;

    ByteRecord<Size>& Raw() { return bytes_; }
    const ByteRecord<Size>& Raw() const { return bytes_; }

    // Join with the previous condition: true AND, false OR.
    bool And() const { return bytes_.Bool(0); }
    void SetAnd(bool v) { bytes_.SetBool(0, v); }
    uint8_t Expression() const { return bytes_.U8(1); }
    void SetExpression(uint8_t v) { bytes_.SetU8(1, v); }
    uint8_t HeaderType() const { return bytes_.U8(2); }
    void SetHeaderType(uint8_t v) { bytes_.SetU8(2, v); }
    uint8_t ContainType() const { return bytes_.U8(3); }
    void SetContainType(uint8_t v) { bytes_.SetU8(3, v); }
    std::string Contain() const { return bytes_.Text(4, ContainCapacity); }
    void SetContain(std::string_view v) { bytes_.SetText(4, ContainCapacity, v); }
    std::string DummyString() const { return bytes_.Text(260, DummyCapacity); }
    void SetDummyString(std::string_view v) { bytes_.SetText(260, DummyCapacity, v); }
    bool LogicalNot() const { return bytes_.Bool(510); }
    void SetLogicalNot(bool v) { bytes_.SetBool(510, v); }
    uint16_t BracketsLeft() const { return bytes_.U16(511); }
    void SetBracketsLeft(uint16_t v) { bytes_.SetU16(511, v); }
    uint16_t BracketsRight() const { return bytes_.U16(513); }
    void SetBracketsRight(uint16_t v) { bytes_.SetU16(513, v); }
    uint8_t Options() const { return bytes_.U8(515); }
    void SetOptions(uint8_t v) { bytes_.SetU8(515, v); }
    bool MessageSizeSmaller() const { return bytes_.Bool(516); }
    void SetMessageSizeSmaller(bool v) { bytes_.SetBool(516, v); }
    int32_t MessageSize() const { return bytes_.I32(520); }
    void SetMessageSize(int32_t v) { bytes_.SetI32(520, v); }

    friend bool operator==(const TContentCondition&, const TContentCondition&) = default;

private:
    ByteRecord<Size> bytes_;
};

static_assert(TContentCondition::Size == 524);

} // namespace kestrova::policy
