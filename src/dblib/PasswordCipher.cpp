/*
 * Implements the ChaCha20 block function and key stream, and uses them to seal stored passwords.
 * SealBytes writes a fresh 12-byte nonce followed by the plain bytes XORed with the key stream of
 * that nonce. OpenBytes takes the nonce back off and XORs again, which restores the plain bytes
 * because XOR with the same stream undoes itself. The key comes from LoadPasswordKey, which reads
 * a 32-byte file from the configuration directory or creates one from /dev/urandom.
 */
#include "dblib/PasswordCipher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::accountdb {

namespace {

// n is 7, 8, 12 or 16 at every call, so the right shift by 32 - n stays below 32.
uint32_t Rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

// Additions wrap modulo 2^32 through unsigned arithmetic.
void QuarterRound(uint32_t* s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = Rotl(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = Rotl(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = Rotl(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = Rotl(s[b] ^ s[c], 7);
}

// The load is little-endian, independent of the host's byte order.
uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The state holds four constant words, eight key words, the block counter and three nonce words,
// so nonce must point to 12 bytes. Ten passes of a column round and a diagonal round make the 20
// rounds. Adding the input back and storing each word little-endian gives 64 key-stream bytes.
void Block(const PasswordKey& key, const uint8_t* nonce, uint32_t counter, uint8_t out[64]) {
    uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i)
        input[4 + i] = Load32(key.data() + 4 * i);
    input[12] = counter;
    for (int i = 0; i < 3; ++i)
        input[13 + i] = Load32(nonce + 4 * i);
    uint32_t s[16];
    std::memcpy(s, input, sizeof s);
    for (int round = 0; round < 10; ++round) {
        QuarterRound(s, 0, 4, 8, 12);
        QuarterRound(s, 1, 5, 9, 13);
        QuarterRound(s, 2, 6, 10, 14);
        QuarterRound(s, 3, 7, 11, 15);
        QuarterRound(s, 0, 5, 10, 15);
        QuarterRound(s, 1, 6, 11, 12);
        QuarterRound(s, 2, 7, 8, 13);
        QuarterRound(s, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = s[i] + input[i];
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// Loops because read may return fewer bytes than asked. EINTR is retried, while end of file or any
// other error returns false with the descriptor closed.
bool RandomBytes(uint8_t* out, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

} // namespace

void ChaCha20Xor(const PasswordKey& key, const uint8_t* nonce, uint8_t* data, std::size_t size) {
    uint8_t stream[64];
    // The counter starts at 1 and advances with each 64-byte block, and the last block is used
    // only up to size. Example: 100 bytes use block 1 whole and 36 bytes of block 2.
    for (std::size_t offset = 0, counter = 1; offset < size; offset += 64, ++counter) {
        Block(key, nonce, static_cast<uint32_t>(counter), stream);
        for (std::size_t i = 0; i < 64 && offset + i < size; ++i)
            data[offset + i] ^= stream[i];
    }
}

// The file is opened for reading first, and only a missing file with create set leads to a new
// key. O_EXCL makes the creation fail if another process created the file in the meantime, and
// that EEXIST case falls back to reading the file.
std::optional<PasswordKey> LoadPasswordKey(const std::string& configDir, bool create,
                                           std::string& error) {
    if (configDir.empty()) {
        error = "the configuration directory was not given to the account database library, "
                "so the password key file cannot be found";
        return std::nullopt;
    }
    const std::string path = configDir + PasswordKeyFileName;
    PasswordKey key{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (!RandomBytes(key.data(), key.size())) {
            error = "no random bytes for a new password key";
            return std::nullopt;
        }
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out >= 0) {
            const bool written =
                ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size());
            const bool closed = ::close(out) == 0;
            // After a short write or a failed close the file is removed, so no partial key file is
            // left for a later run.
            if (written && closed)
                return key;
            ::unlink(path.c_str());
            error = "cannot write the password key file " + path;
            return std::nullopt;
        }
        if (errno != EEXIST) {
            error =
                "cannot create the password key file " + path + " (" + std::strerror(errno) + ")";
            return std::nullopt;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); // another process made it first
    }
    if (fd < 0) {
        error = "cannot read the password key file " + path + " (" + std::strerror(errno) +
                "); the stored passwords cannot be read without it";
        return std::nullopt;
    }
    // A file shorter than 32 bytes is refused; bytes beyond the first 32 are not read.
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size())) {
        error = "the password key file " + path + " is damaged (it must hold 32 bytes)";
        return std::nullopt;
    }
    return key;
}

// The result is 12 nonce bytes followed by as many sealed bytes as plain holds; a 10-byte password
// gives 22 bytes.
std::string SealBytes(const PasswordKey& key, std::string_view plain) {
    std::string out(PasswordNonceSize + plain.size(), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    if (!RandomBytes(bytes, PasswordNonceSize)) {
        // Without random bytes a nonce from the clock and a counter still
        // never repeats within one process.
        static uint64_t counter = 0;
        // Only the first 8 nonce bytes are filled here; the last 4 stay zero.
        std::random_device device;
        const uint64_t mix = (static_cast<uint64_t>(device()) << 32) ^ ++counter;
        std::memcpy(bytes, &mix, sizeof mix);
    }
    std::memcpy(bytes + PasswordNonceSize, plain.data(), plain.size());
    ChaCha20Xor(key, bytes, bytes + PasswordNonceSize, plain.size());
    return out;
}

// The key stream is rebuilt from the stored nonce, so the result has sealed.size() - 12 bytes, and
// a value of exactly 12 bytes gives an empty string.
std::optional<std::string> OpenBytes(const PasswordKey& key, std::string_view sealed) {
    if (sealed.size() < PasswordNonceSize)
        return std::nullopt;
    std::string out(sealed.substr(PasswordNonceSize));
    ChaCha20Xor(key, reinterpret_cast<const uint8_t*>(sealed.data()),
                reinterpret_cast<uint8_t*>(out.data()), out.size());
    return out;
}

} // namespace kestrova::accountdb
