// The run packer of small journal objects: every stream it makes inflates,
// through the reader of every other stream, to exactly the bytes it packed.

#include "store/history/RunDeflate.h"

#include "store/history/JournalEntry.h"
#include "support/Compression.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace kestrova {
namespace {

TEST(RunDeflate, EveryStreamInflatesToTheBytesPacked) {
    std::vector<std::string> inputs = {
        "", "a", "aa", "aaa", "aaaa", std::string(1, '\0'), std::string(2848, '\0')};
    // Every byte value (the fixed codes change at 144 and 256), alone and in
    // runs.
    std::string values;
    for (int i = 0; i < 256; ++i)
        values += std::string(1 + i % 5, static_cast<char>(i));
    inputs.push_back(values);
    // Runs of every length around the codes' bases and past the longest
    // match, of zeros and of other bytes.
    for (std::size_t length = 1; length <= 600; ++length)
        inputs.push_back("x" + std::string(length, length % 2 ? '\0' : '\xff') + "yz");
    // Records: text fields padded with zeros, and noise.
    std::mt19937 random(7);
    for (int n = 0; n < 200; ++n) {
        std::string record(2848, '\0');
        for (int field = 0; field < 12; ++field) {
            const std::size_t at = random() % record.size();
            const std::size_t length = std::min<std::size_t>(random() % 80, record.size() - at);
            for (std::size_t i = 0; i < length; ++i)
                record[at + i] =
                    static_cast<char>(random() % (n % 2 ? 256 : 26) + (n % 2 ? 0 : 'a'));
        }
        inputs.push_back(record);
        std::string noise(random() % 4097, '\0');
        for (char& c : noise)
            c = static_cast<char>(random() % (n % 3 + 2));
        inputs.push_back(noise);
    }
    // Long inputs, where the check's sums must be reduced along the way:
    // literals only, runs only, and both mixed, of a few megabytes.
    {
        std::string literals(3u << 20, '\0');
        for (std::size_t i = 0; i < literals.size(); ++i)
            literals[i] = static_cast<char>(0xff - (i % 2)); // no byte repeats its neighbour
        inputs.push_back(literals);
        inputs.push_back(std::string(5u << 20, '\xff'));
        std::string mixed;
        while (mixed.size() < (2u << 20))
            mixed += std::string(random() % 300, static_cast<char>(random())) +
                     static_cast<char>(random()) + static_cast<char>(random());
        inputs.push_back(mixed);
    }
    for (const std::string& plain : inputs) {
        const std::string packed = DeflateRuns(plain);
        const auto inflated = InflateStream(packed, plain.size());
        ASSERT_TRUE(inflated) << "size " << plain.size();
        ASSERT_EQ(*inflated, plain);
        // The stream's own check is that of the bytes (the inflater above
        // checks it too).
        const uLong adler = adler32_z(adler32(0L, Z_NULL, 0),
                                      reinterpret_cast<const Bytef*>(plain.data()), plain.size());
        ASSERT_GE(packed.size(), 4u);
        uint32_t stored = 0;
        for (std::size_t i = packed.size() - 4; i < packed.size(); ++i)
            stored = (stored << 8) | static_cast<uint8_t>(packed[i]);
        ASSERT_EQ(stored, static_cast<uint32_t>(adler)) << "size " << plain.size();
        if (plain.size() > JournalObjectCeiling / 64)
            continue;
        // And as a journal object keeps it.
        JournalObject object;
        ASSERT_TRUE(object.SetBefore(plain));
        ASSERT_EQ(object.Before(), plain);
    }
    // A record of padded fields packs to a small part of itself.
    std::string record(2848, '\0');
    record.replace(0, 7, "user500");
    record.replace(300, 20, "a forwarding address");
    EXPECT_LT(DeflateRuns(record).size(), 120u);
}

} // namespace
} // namespace kestrova
