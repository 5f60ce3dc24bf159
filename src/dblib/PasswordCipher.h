#pragma once
// Protection of the passwords the account database stores: ChaCha20 with a
// 256-bit key kept in the configuration directory (accountdb.key, created on
// first use, readable by its owner only) and a fresh 96-bit nonce for every
// record. The library can still read a password back, which it must: the
// store compares passwords (logins, the mailbox/password clash check), the
// account editor shows them and a conversion back to the files writes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::accountdb {

using PasswordKey = std::array<uint8_t, 32>;
constexpr std::size_t PasswordNonceSize = 12;
constexpr const char* PasswordKeyFileName = "accountdb.key";

// XORs `data` with the ChaCha20 key stream of (key, nonce), block counter from 1.
void ChaCha20Xor(const PasswordKey& key, const uint8_t* nonce, uint8_t* data, std::size_t size);

// Reads the key file in `configDir` (host path with trailing "/"), creating it
// with fresh random bytes when `create` is set and it is missing. Nothing with
// `error` set when it cannot.
std::optional<PasswordKey> LoadPasswordKey(const std::string& configDir, bool create,
                                           std::string& error);

// nonce followed by the protected bytes.
std::string SealBytes(const PasswordKey& key, std::string_view plain);
// The plain bytes of SealBytes' result; nothing when it is too short.
std::optional<std::string> OpenBytes(const PasswordKey& key, std::string_view sealed);

} // namespace kestrova::accountdb
