// The reply writer's streams read back by zlib's own inflate, which is what
// a peer runs: the payload shapes the link carries (a record's reply, zeros
// only, no zeros, one byte, beyond one stored block, runs on both sides of
// the longest match, text at the window's edge, noise), with the block form
// each must take, a few streams pinned bit for bit, and the writer's limit.
// Then the quick inflate of fixed-code streams on streams written bit by bit,
// valid and not, each also through the link's whole inflate.

#include "remote/link/ReplyDeflate.h"

#include "remote/link/CommandTable.h"
#include "remote/link/LinkFrame.h"
#include "remote/link/ReplyInflate.h"
#include "store/accounts/AccountRecord.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// zlib's inflate of one whole stream that must end exactly at the end of
// `packed`; nothing otherwise.
std::optional<std::string> ZlibInflate(const std::string& packed, std::size_t most) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::string out(most + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    if (!whole)
        return std::nullopt;
    return out;
}

std::string Noise(std::size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// The reply to NextAccount with a user record as the listing sends it.
std::string AccountReply() {
    TAccountRecord record;
    record.SetKindOf(AccountKind::User);
    record.SetAlias("jane.doe;jd;postmaster");
    record.SetNameComment("Jane Doe", "sales, second floor");
    record.User().SetUsername("jane.doe");
    record.User().SetPassword("s3cret-Pa55");
    record.User().SetMailboxPath("example.test\\jane.doe\\");
    LinkBuffer reply(SentSize(LinkCommand::NextAccount));
    reply.SetBytes(layout::NextAccount::Record,
                   std::span<const uint8_t>(record.Data(), AccountRecordSize));
    reply.SetI32(layout::NextAccount::Position, 41);
    return std::string(reply.View());
}

// Runs of one byte whose lengths lie on both sides of 258, the longest match
// (each run follows a different byte, so it starts with one literal).
std::string RunsAroundTheLongestMatch() {
    std::string out;
    char fill = 0;
    for (std::size_t length :
         {2u, 3u, 4u, 257u, 258u, 259u, 260u, 261u, 515u, 516u, 517u, 774u, 775u, 1000u}) {
        out += 'a';
        out.append(length, fill);
        fill = static_cast<char>(fill == 0 ? 0xFF : 0);
    }
    return out;
}

// A text whose copies lie exactly 32768 bytes apart (the farthest a match
// may reach) and 32769 apart (one too far), with zeros between.
std::string TextAtTheWindowEdge() {
    const std::string text = "mailbox=example.test\\jane.doe\\;";
    std::string out = text + std::string(32768 - text.size(), '\0') + text;
    out += std::string(32769 - text.size(), '\0') + text;
    return out;
}

enum class Form { Fixed, Stored };

struct Shape {
    const char* name;
    std::string plain;
    Form form;
};

// The type of the stream's first block (the bits after the last-block bit).
Form FirstBlock(const std::string& packed) {
    return ((static_cast<uint8_t>(packed[2]) >> 1) & 3) == 1 ? Form::Fixed : Form::Stored;
}

TEST(ReplyDeflate, EveryShapeInflatesThroughZlibToItsBytes) {
    std::string noZeros(4096, '\0');
    for (std::size_t i = 0; i < noZeros.size(); ++i)
        noZeros[i] = static_cast<char>(1 + (i * 7) % 255);
    const Shape shapes[] = {
        {"empty", std::string(), Form::Fixed},
        {"one byte", std::string(1, 'x'), Form::Fixed},
        {"one zero", std::string(1, '\0'), Form::Fixed},
        {"a record's reply", AccountReply(), Form::Fixed},
        {"a reply of zeros", std::string(2864, '\0'), Form::Fixed},
        {"65535 zeros", std::string(65535, '\0'), Form::Fixed},
        {"65536 zeros", std::string(65536, '\0'), Form::Fixed},
        {"300000 sevens", std::string(300000, '\7'), Form::Fixed},
        {"no zeros", noZeros, Form::Fixed},
        {"runs around 258", RunsAroundTheLongestMatch(), Form::Fixed},
        {"text at the window's edge", TextAtTheWindowEdge(), Form::Fixed},
        {"noise of 100 bytes", Noise(100, 1), Form::Stored},
        {"noise of 70000 bytes", Noise(70000, 2), Form::Stored},
        {"noise of 131070 bytes", Noise(131070, 3), Form::Stored},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string packed = DeflateReply(shape.plain);
        const auto back = ZlibInflate(packed, shape.plain.size());
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == shape.plain);
        EXPECT_EQ(FirstBlock(packed), shape.form);
        EXPECT_LE(packed.size(), ::compressBound(static_cast<uLong>(shape.plain.size())));
        EXPECT_LE(packed.size(), DeflateReplyBound(shape.plain.size()));
    }
}

// Streams worked out by hand from the fixed codes.
TEST(ReplyDeflate, KnownStreams) {
    // "a": the last block with the fixed codes (bits 1, 10), 'a' (8 bits,
    // 0x30 + 0x61), the end of the block (7 zero bits), Adler-32 0x00620062.
    EXPECT_EQ(DeflateReply("a"), std::string("\x78\x01\x4B\x04\x00\x00\x62\x00\x62", 9));
    // 2864 zeros: 3 header bits, one literal zero (8), eleven copies of 258
    // at distance 1 (symbol 285: 8 bits, distance symbol 0: 5 bits), one of
    // 25 (symbol 269: 7 bits and 2 extra, distance 5 bits), the end of the
    // block (7): 175 bits in 22 bytes, with the 2-byte header and the check.
    EXPECT_EQ(DeflateReply(std::string(2864, '\0')).size(), 2u + 22u + 4u);
    // The same with 259 zeros: one copy of 258 (13 bits) after the literal;
    // 3 + 8 + 13 + 7 = 31 bits in 4 bytes.
    EXPECT_EQ(DeflateReply(std::string(259, '\0')).size(), 2u + 4u + 4u);
}

TEST(ReplyDeflate, WithinGivesTheStreamOnlyUpToTheLimit) {
    const std::string reply = AccountReply();
    const std::string whole = DeflateReply(reply);
    ASSERT_EQ(FirstBlock(whole), Form::Fixed);
    EXPECT_EQ(DeflateReplyWithin(reply, whole.size()), whole);
    EXPECT_EQ(DeflateReplyWithin(reply, whole.size() + 1000), whole);
    EXPECT_FALSE(DeflateReplyWithin(reply, whole.size() - 1));
    EXPECT_FALSE(DeflateReplyWithin(reply, 0));
    // Noise passes any limit below its own size.
    const std::string noise = Noise(4096, 9);
    EXPECT_FALSE(DeflateReplyWithin(noise, noise.size()));
    // A limit above the 64 KiB the writer keeps per thread.
    const std::string zeros(200000, '\0');
    const auto large = DeflateReplyWithin(zeros, zeros.size());
    ASSERT_TRUE(large);
    EXPECT_EQ(ZlibInflate(*large, zeros.size()), zeros);
}

// A zlib stream from the bits of its blocks, in the order they are sent (a
// Huffman code is written first bit first, as in the format's tables; extra
// bits lowest first), with a header and a check of our choosing.
std::string Stream(std::string_view bits, uint32_t check,
                   std::string_view header = std::string_view("\x78\x01", 2)) {
    std::string out(header);
    uint32_t byte = 0;
    int count = 0;
    for (char bit : bits) {
        if (bit == ' ')
            continue;
        byte |= static_cast<uint32_t>(bit == '1') << count;
        if (++count == 8) {
            out += static_cast<char>(byte);
            byte = 0;
            count = 0;
        }
    }
    if (count > 0)
        out += static_cast<char>(byte);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((check >> shift) & 0xFF);
    return out;
}

uint32_t Adler(std::string_view plain) {
    return static_cast<uint32_t>(::adler32(1, reinterpret_cast<const Bytef*>(plain.data()),
                                           static_cast<uInt>(plain.size())));
}

// Fixed codes used below: 'a' 10010001, 'b' 10010010, the end of a block
// 0000000, length 3 (257) 0000001, length 4 (258) 0000010, symbol 286
// 11000110; distance 1 is 00000, distance symbol 30 is 11110.
constexpr std::string_view kLastFixed = "1 10";
constexpr std::string_view kA = " 10010001";
constexpr std::string_view kB = " 10010010";
constexpr std::string_view kEnd = " 0000000";

std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts)
        out += part;
    return out;
}

TEST(ReplyInflate, ReadsOnlyWholeValidFixedCodeStreams) {
    const std::string aaaa = Cat({kLastFixed, kA, " 0000001 00000", kEnd});
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "alias" + std::to_string(i * 7919 % 1000) + ";";
    std::string dynamic(::compressBound(static_cast<uLong>(text.size())), '\0');
    uLongf dynamicLength = static_cast<uLongf>(dynamic.size());
    ASSERT_EQ(::compress2(reinterpret_cast<Bytef*>(dynamic.data()), &dynamicLength,
                          reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uLong>(text.size()), 9),
              Z_OK);
    dynamic.resize(dynamicLength);
    ASSERT_EQ((static_cast<uint8_t>(dynamic[2]) >> 1) & 3, 2); // a dynamic block
    const std::string zeros(2864, '\0');
    const std::string noise = Noise(300, 4);
    struct Case {
        const char* name;
        std::string packed;
        std::size_t limit;
        std::optional<std::string> quick;   // the quick inflate's answer
        std::optional<std::string> payload; // the link's whole inflate's
    };
    const Case cases[] = {
        {"a literal and a copy of 3", Stream(aaaa, Adler("aaaa")), 100, "aaaa", "aaaa"},
        {"two blocks", Stream(Cat({"0 10", kA, kEnd, " 1 10", kB, kEnd}), Adler("ab")), 100, "ab",
         "ab"},
        {"exactly at the limit", Stream(aaaa, Adler("aaaa")), 4, "aaaa", "aaaa"},
        {"one byte over the limit", Stream(aaaa, Adler("aaaa")), 3, std::nullopt, std::nullopt},
        {"a copy before any byte", Stream(Cat({kLastFixed, " 0000010 00000", kEnd}), 1), 100,
         std::nullopt, std::nullopt},
        {"length symbol 286", Stream(Cat({kLastFixed, kA, " 11000110", kEnd}), Adler("a")), 100,
         std::nullopt, std::nullopt},
        {"distance symbol 30", Stream(Cat({kLastFixed, kA, " 0000001 11110", kEnd}), 1), 100,
         std::nullopt, std::nullopt},
        {"a wrong check", Stream(aaaa, Adler("aaaa") + 1), 100, std::nullopt, std::nullopt},
        {"a byte after the check", Stream(aaaa, Adler("aaaa")) + "x", 100, std::nullopt,
         std::nullopt},
        {"cut in the check", Stream(aaaa, Adler("aaaa")).substr(0, 8), 100, std::nullopt,
         std::nullopt},
        {"no end of the block", Stream(Cat({kLastFixed, kA}), Adler("a")), 100, std::nullopt,
         std::nullopt},
        {"a preset dictionary", Stream(aaaa, Adler("aaaa"), std::string_view("\x78\xBB", 2)), 100,
         std::nullopt, std::nullopt},
        {"a window of 64 KiB", Stream(aaaa, Adler("aaaa"), std::string_view("\x88\x1C", 2)), 100,
         std::nullopt, std::nullopt},
        {"header check bits wrong", Stream(aaaa, Adler("aaaa"), std::string_view("\x78\x02", 2)),
         100, std::nullopt, std::nullopt},
        {"the writer's zeros", DeflateReply(zeros), zeros.size(), zeros, zeros},
        {"the writer's zeros over the limit", DeflateReply(zeros), zeros.size() - 1, std::nullopt,
         std::nullopt},
        {"the writer's record", DeflateReply(AccountReply()), 1u << 20, AccountReply(),
         AccountReply()},
        // Left to the general inflate, which reads them.
        {"a dynamic block", dynamic, 1u << 20, std::nullopt, text},
        {"stored blocks", DeflateReply(noise), 1u << 20, std::nullopt, noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InflateFixedCodes(c.packed, c.limit), c.quick);
        EXPECT_EQ(InflatePayload(c.packed, c.limit), c.payload);
    }
}

} // namespace
} // namespace kestrova::test
