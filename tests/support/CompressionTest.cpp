#include "support/Compression.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace kestrova {
namespace {

// What a fresh zlib state gives at the default level: the bytes the other end
// of the link and older archives were made with.
std::string FreshDeflate(const std::string& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(plain.data()),
                        static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::string> Samples(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> samples = {"", "a", std::string(2864, '\0'), std::string(300000, 'x')};
    for (const std::size_t size : {17u, 2864u, 70000u}) {
        std::string text(size, '\0');
        for (char& c : text)
            c = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 4);
        samples.push_back(text);
    }
    return samples;
}

// The state each thread keeps between streams must leave nothing of one
// stream in the next: the same bytes as a fresh state, in any order, after a
// refused inflate too, and on several threads at once.
TEST(Compression, ReusedStatesGiveTheBytesOfFreshOnes) {
    auto check = [](unsigned seed) {
        for (const std::string& plain : Samples(seed)) {
            const auto packed = DeflateStream(plain);
            ASSERT_TRUE(packed);
            EXPECT_EQ(*packed, FreshDeflate(plain));
            EXPECT_FALSE(InflateStream(packed->substr(0, packed->size() / 2), plain.size() + 1));
            EXPECT_FALSE(InflateStream("not zlib", 100));
            if (!plain.empty()) {
                EXPECT_FALSE(InflateStream(*packed, plain.size() - 1));
            }
            const auto back = InflateStream(*packed, plain.size());
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, plain);
        }
    };
    check(1);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&check, t] { check(10 + t); });
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace kestrova
