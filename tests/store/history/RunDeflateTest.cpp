// The run packer of small journal objects: every stream it makes inflates,
// through the reader of every other stream, to exactly the bytes it packed.

#include "store/history/RunDeflate.h"

#include "store/history/JournalEntry.h"
#include "support/Compression.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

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
    for (const std::string& plain : inputs) {
        const std::string packed = DeflateRuns(plain);
        const auto inflated = InflateStream(packed, plain.size());
        ASSERT_TRUE(inflated) << "size " << plain.size();
        ASSERT_EQ(*inflated, plain);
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
