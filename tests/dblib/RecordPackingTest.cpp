// How the database keeps an account record: packed and whole forms read back
// to the same bytes, the packed form pinned on literal bytes, and values that
// are neither refused.

#include "dblib/RecordPacking.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace kestrova::accountdb {
namespace {

// A stored value of exactly this many bytes is taken as the whole, unpacked record.
constexpr std::size_t kRecord = 2848;

// Each int becomes one char, so bytes above 0x7F can be written as plain numbers.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

std::vector<uint8_t> Unpacked(const std::string& stored, std::size_t size, bool& ok) {
    // Prefilled with 0xEE, so Unpack must write every byte, zeros included, for the result to
    // match.
    std::vector<uint8_t> out(size, 0xEE);
    ok = RecordPacking::Unpack(stored, out.data(), size);
    return out;
}

TEST(RecordPacking, EveryShapeOfRecordReadsBackByteForByte) {
    std::mt19937 random(7);
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto fill) {
        std::vector<uint8_t> r(kRecord, 0);
        fill(r);
        cases.push_back({what, std::move(r)});
    };
    // The first three cases are indexed by the size checks after the loop, so their order matters.
    add("all zeros", [](auto&) {});
    add("noise", [&](auto& r) {
        // Setting the low bit makes every byte nonzero, leaving no zero run to pack; this record
        // is expected to be stored whole.
        for (auto& b : r)
            b = static_cast<uint8_t>(random() | 1);
    });
    add("texts of a user", [](auto& r) {
        // Three length-prefixed texts at fixed offsets, and a nonzero last byte so the record does
        // not end in zeros.
        r[0] = 0;
        const std::string alias = "ann;anne.smith", user = "ann", pw = "Secret-1";
        r[260] = static_cast<uint8_t>(alias.size());
        std::copy(alias.begin(), alias.end(), r.begin() + 261);
        r[516] = static_cast<uint8_t>(user.size());
        std::copy(user.begin(), user.end(), r.begin() + 517);
        r[772] = static_cast<uint8_t>(pw.size());
        std::copy(pw.begin(), pw.end(), r.begin() + 773);
        r[kRecord - 1] = 9;
    });
    add("one and two zeros between bytes", [](auto& r) {
        for (std::size_t i = 0; i < kRecord; ++i)
            r[i] = i % 3 == 0 ? 0 : static_cast<uint8_t>(i);
        for (std::size_t i = 1000; i < kRecord; i += 4)
            r[i] = r[i + 1] = 0;
    });
    add("literal runs at and past 128 bytes", [](auto& r) {
        // As KnownBytes shows, a literal token n carries n + 1 bytes, so a run of 128 fits one
        // token and runs of 129 and 257 need two and three.
        for (std::size_t i = 100; i < 100 + 128; ++i)
            r[i] = 1;
        for (std::size_t i = 300; i < 300 + 129; ++i)
            r[i] = 2;
        for (std::size_t i = 600; i < 600 + 257; ++i)
            r[i] = 3;
    });
    add("ends in one or two zeros after bytes", [](auto& r) {
        for (std::size_t i = kRecord - 40; i < kRecord - 2; ++i)
            r[i] = 5;
    });
    add("sparse random bytes", [&](auto& r) {
        for (int i = 0; i < 300; ++i)
            r[random() % kRecord] = static_cast<uint8_t>(random());
    });
    for (const Case& c : cases) {
        const std::string stored = RecordPacking::Pack(c.record.data(), kRecord);
        // Either the record itself or shorter: never a packed value of the
        // record's size, which would read as a whole record.
        if (stored.size() == kRecord)
            EXPECT_EQ(stored, std::string(c.record.begin(), c.record.end())) << c.what;
        else
            EXPECT_TRUE(stored.starts_with(RecordPacking::PackedMagic)) << c.what;
        EXPECT_LE(stored.size(), kRecord) << c.what;
        bool ok = false;
        EXPECT_EQ(Unpacked(stored, kRecord, ok), c.record) << c.what;
        EXPECT_TRUE(ok) << c.what;
        // The whole form an earlier database holds reads the same.
        const std::string whole(c.record.begin(), c.record.end());
        EXPECT_EQ(Unpacked(whole, kRecord, ok), c.record) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }
    // All zeros packs to the three leading bytes plus 23 zero tokens (22 of 128 and one of 32), 26
    // bytes in all.
    EXPECT_LT(RecordPacking::Pack(cases[0].record.data(), kRecord).size(), 30u);
    EXPECT_EQ(RecordPacking::Pack(cases[1].record.data(), kRecord).size(), kRecord);
    EXPECT_LT(RecordPacking::Pack(cases[2].record.data(), kRecord).size(), 80u);
}

TEST(RecordPacking, KnownBytes) {
    // 16 bytes: "ab", one zero, 'c', ten zeros, 'd', one trailing zero.
    const std::vector<uint8_t> record = {'a', 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'd', 0};
    // After the three leading bytes: 3 is a literal of four bytes ("ab", 0, "c"), 0x89 a run of
    // ten zeros, 0 a literal of one byte ("d") and 0x80 one zero.
    const std::string packed = Bytes({0xFF, 'Z', 0x01, 3, 'a', 'b', 0, 'c', 0x89, 0, 'd', 0x80});
    EXPECT_EQ(RecordPacking::Pack(record.data(), record.size()), packed);
    bool ok = false;
    EXPECT_EQ(Unpacked(packed, record.size(), ok), record);
    EXPECT_TRUE(ok);
    // 300 zeros: runs of 128, 128 and 44.
    const std::vector<uint8_t> zeros(300, 0);
    EXPECT_EQ(RecordPacking::Pack(zeros.data(), zeros.size()),
              Bytes({0xFF, 'Z', 0x01, 0xFF, 0xFF, 0x80 + 43}));
    // Too short to gain: kept whole.
    const std::vector<uint8_t> tiny = {0, 0, 0, 0};
    // Packed, this would be the three leading bytes and one zero token, four bytes, no shorter
    // than the record, and so it would read as a whole one.
    EXPECT_EQ(RecordPacking::Pack(tiny.data(), tiny.size()), std::string(4, '\0'));
}

TEST(RecordPacking, RefusesWhatIsNeitherForm) {
    const std::string magic(RecordPacking::PackedMagic);
    // "too many zeros" gives 23 × 128 = 2944 zeros, past the record's 2848; "literal cut short"
    // announces six bytes and holds two; the last entry fills all 2848 bytes with zeros and then
    // adds a one-byte literal.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty", ""},
        {"one byte short of a record", std::string(kRecord - 1, '\0')},
        {"one byte over", std::string(kRecord + 1, '\0')},
        {"no magic", Bytes({0xFF, 0xFF, 0xFF})},
        {"magic alone", magic},
        {"too few zeros", magic + Bytes({0xFF})},
        {"too many zeros", magic + std::string(23, '\xFF')},
        {"literal cut short", magic + Bytes({5, 'a', 'b'})},
        {"bytes after the record", magic + std::string(22, '\xFF') + Bytes({0x80 + 31, 0, 'x'})},
    };
    for (const auto& [what, stored] : damaged) {
        std::vector<uint8_t> record(kRecord, 0xEE);
        EXPECT_FALSE(RecordPacking::Unpack(stored, record.data(), kRecord)) << what;
    }
    // 22 tokens of 128 zeros and one of 32 make the record exactly.
    std::vector<uint8_t> record(kRecord, 0xEE);
    EXPECT_TRUE(RecordPacking::Unpack(magic + std::string(22, '\xFF') + Bytes({0x80 + 31}),
                                      record.data(), kRecord));
    EXPECT_EQ(record, std::vector<uint8_t>(kRecord, 0));
}

} // namespace
} // namespace kestrova::accountdb
