// The link cipher against the CAST-256 of a widely used library, both driven
// through the same chain (whole blocks C = E(P ^ F), F = C ^ F; a tail keyed
// by E(F)), so the difference is the block function and the frame around it.
// Three workloads: one 1 MiB stream, and 20368-byte and 2864-byte messages
// (the settings reply and a listing exchange's buffer) with the chain reset
// after each, as the link does. At the end a line per case gives our
// throughput over the baseline's (median over repetitions).

#include "remote/crypto/Hash.h"
#include "remote/crypto/LinkCipher.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cryptopp/cast.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestrova::remote::CreateLinkCipher;
using kestrova::remote::kLinkPassPhrase;
using kestrova::remote::TCipher_Cast256;
using kestrova::remote::THash_SHA1;

// The CAST-256 block size in bytes; the chains work in whole blocks of it plus one tail.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kStreamSize = 1 << 20;
constexpr std::size_t kMessageSize = 20368;
// The buffer of a listing exchange (NextAccount), request and reply alike.
constexpr std::size_t kLinkBufferSize = 2864;

// The link chain around the library's block functions.
class BaselineChain {
public:
    // Both key schedules come from the same key; the initial vector is the encryption of a block
    // of 0xFF bytes, done in place.
    BaselineChain(const std::uint8_t* key, std::size_t keyLength) {
        encryption_.SetKey(key, keyLength);
        decryption_.SetKey(key, keyLength);
        std::memset(iv_, 0xFF, sizeof iv_);
        encryption_.ProcessBlock(iv_);
        ResetChain();
    }

    // Run resets before each timed pass, so every message starts from the initial vector, as on
    // the link.
    void ResetChain() { std::memcpy(feedback_, iv_, kBlock); }
    const std::uint8_t* InitialVector() const { return iv_; }

    // For each whole block: scratch = P ^ F, C = E(scratch), F ^= C. A 33-byte input is two whole
    // blocks, then a 1-byte tail.
    void EncipherBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
        std::uint8_t scratch[kBlock];
        for (; length >= kBlock; length -= kBlock, in += kBlock, out += kBlock) {
            for (std::size_t i = 0; i < kBlock; ++i)
                scratch[i] = in[i] ^ feedback_[i];
            encryption_.ProcessBlock(scratch, out);
            for (std::size_t i = 0; i < kBlock; ++i)
                feedback_[i] ^= out[i];
        }
        if (length > 0)
            Tail(in, out, length);
    }

    void DecipherBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
        for (; length >= kBlock; length -= kBlock, in += kBlock, out += kBlock) {
            // P = D(C) ^ F in one library call; F then takes the same update as when enciphering,
            // since C is the input here.
            decryption_.ProcessAndXorBlock(in, feedback_, out);
            for (std::size_t i = 0; i < kBlock; ++i)
                feedback_[i] ^= in[i];
        }
        if (length > 0)
            Tail(in, out, length);
    }

private:
    // The tail uses the keystream t = E(F) in both directions, so one function serves both. F
    // absorbs all 16 bytes of t, whatever the tail's length.
    void Tail(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
        std::uint8_t t[kBlock];
        encryption_.ProcessBlock(feedback_, t);
        for (std::size_t i = 0; i < length; ++i)
            out[i] = in[i] ^ t[i];
        for (std::size_t i = 0; i < kBlock; ++i)
            feedback_[i] ^= t[i];
    }

    CryptoPP::CAST256::Encryption encryption_;
    CryptoPP::CAST256::Decryption decryption_;
    std::uint8_t iv_[kBlock];
    std::uint8_t feedback_[kBlock];
};

// Ours, wrapped to the same shape.
class OurChain {
public:
    // Unlike the baseline, no key is passed here; SameOutput checks that it matches the one
    // LinkKey derives.
    OurChain() : cipher_(CreateLinkCipher()) {}
    void ResetChain() { cipher_->ResetChain(); }
    void EncipherBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
        cipher_->EncipherBytes(in, out, length);
    }
    void DecipherBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
        cipher_->DecipherBytes(in, out, length);
    }
    const TCipher_Cast256& Cipher() const { return *cipher_; }

private:
    std::unique_ptr<TCipher_Cast256> cipher_;
};

// The SHA-1 digest of the link pass phrase serves as the baseline's key.
std::vector<std::uint8_t> LinkKey() {
    THash_SHA1 hash;
    hash.Update(kLinkPassPhrase);
    hash.Finish();
    return {hash.Digest(), hash.Digest() + hash.DigestSize()};
}

// A fixed-seed linear congruential sequence, so every call of one size gives the same bytes and
// both chains see identical input. Only the top byte of each state is kept.
std::vector<std::uint8_t> Input(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525U + 1013904223U;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

enum class Direction { Encipher, Decipher };

template <typename Chain>
void Run(benchmark::State& state, Chain& chain, Direction direction, std::size_t size) {
    // Buffers are made outside the timed loop; the reset inside it is timed with the work.
    const std::vector<std::uint8_t> input = Input(size);
    std::vector<std::uint8_t> output(size);
    for (auto _ : state) {
        chain.ResetChain();
        if (direction == Direction::Encipher)
            chain.EncipherBytes(input.data(), output.data(), size);
        else
            chain.DecipherBytes(input.data(), output.data(), size);
        // These keep the compiler from dropping the writes to output.
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // This yields the bytes_per_second counter that RatioReporter reads.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

// Both chains must give the same bytes, or the comparison means nothing.
bool SameOutput() {
    const std::vector<std::uint8_t> key = LinkKey();
    BaselineChain baseline(key.data(), key.size());
    OurChain ours;
    if (!std::equal(ours.Cipher().InitialVector().begin(), ours.Cipher().InitialVector().end(),
                    baseline.InitialVector()))
        return false;
    // 0 does nothing, 15 is a tail alone, 33 is blocks plus a tail, then the real sizes, and 1 MiB
    // + 7 is a tail after many blocks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{33},
                                   kLinkBufferSize, kMessageSize, kStreamSize + 7}) {
        const std::vector<std::uint8_t> input = Input(size);
        std::vector<std::uint8_t> a(size), b(size), back(size);
        ours.ResetChain();
        baseline.ResetChain();
        ours.EncipherBytes(input.data(), a.data(), size);
        baseline.EncipherBytes(input.data(), b.data(), size);
        if (a != b)
            return false;
        ours.ResetChain();
        baseline.ResetChain();
        ours.DecipherBytes(a.data(), back.data(), size);
        baseline.DecipherBytes(a.data(), b.data(), size);
        // Both deciphers must restore the input; b is reused for the baseline's.
        if (back != input || b != input)
            return false;
    }
    return true;
}

// Keeps the console output and notes each run's bytes per second.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // Runs without this counter, or with errors, give no rate.
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            // With --benchmark_report_aggregates_only only the aggregates come.
            if (run.run_type == Run::RT_Iteration)
                rates_[run.run_name.function_name].push_back(it->second.value);
            else if (run.aggregate_name == "median")
                medians_[run.run_name.function_name] = it->second.value;
        }
    }

    // The library's median aggregate wins; otherwise the upper middle of the repetitions: 10, 30,
    // 20 sorts to 10, 20, 30, giving 20. It returns 0 when there is none, which main skips.
    double Median(const std::string& name) const {
        if (const auto m = medians_.find(name); m != medians_.end())
            return m->second;
        const auto it = rates_.find(name);
        if (it == rates_.end() || it->second.empty())
            return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    // Keyed by the registered name, such as Encipher/1MiB/Ours.
    std::map<std::string, std::vector<double>> rates_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    if (!SameOutput()) {
        std::fprintf(stderr, "the two chains disagree; not measuring\n");
        return 1;
    }

    const std::vector<std::uint8_t> key = LinkKey();
    // Static because the registered lambdas use these objects without capturing them, which is
    // allowed only for static storage. One chain of each kind serves every case; the per-iteration
    // reset makes that sharing harmless.
    static BaselineChain baseline(key.data(), key.size());
    static OurChain ours;

    struct Case {
        std::string name;
        Direction direction;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"Encipher/1MiB", Direction::Encipher, kStreamSize},
        {"Decipher/1MiB", Direction::Decipher, kStreamSize},
        {"Encipher/20368B", Direction::Encipher, kMessageSize},
        {"Decipher/20368B", Direction::Decipher, kMessageSize},
        {"Encipher/2864B", Direction::Encipher, kLinkBufferSize},
        {"Decipher/2864B", Direction::Decipher, kLinkBufferSize},
    };
    for (const Case& c : cases) {
        // The names end in /Ours and /CryptoPP, and the ratio loop rebuilds them the same way.
        benchmark::RegisterBenchmark((c.name + "/Ours").c_str(), [c](benchmark::State& state) {
            Run(state, ours, c.direction, c.size);
        });
        benchmark::RegisterBenchmark((c.name + "/CryptoPP").c_str(), [c](benchmark::State& state) {
            Run(state, baseline, c.direction, c.size);
        });
    }

    // Registration comes first, so the command line's filters apply to these benchmarks.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const Case& c : cases) {
        const double our = reporter.Median(c.name + "/Ours");
        const double base = reporter.Median(c.name + "/CryptoPP");
        // Rates are bytes per second, so a ratio above 1 means ours is faster: 200 against 100
        // MiB/s prints 2.000. Cases filtered out or failed print nothing.
        if (our > 0 && base > 0)
            std::printf("ratio ours/CryptoPP %-16s %.3f  (%.1f vs %.1f MiB/s)\n", c.name.c_str(),
                        our / base, our / (1 << 20), base / (1 << 20));
    }
    return 0;
}
