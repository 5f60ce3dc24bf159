// Address patterns, address lists and domainshield.dat from arbitrary bytes.
// Input: address "\n" pattern "\n" list "\n" and the rest as the contents of
// domainshield.dat; the first byte also chooses whether shielding is on.

#include "store/IpPatterns.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// One scratch directory for the whole run, removed at exit.
const std::string& ShieldFilePath() {
    static const std::string path = [] {
        std::string dir =
            (std::filesystem::temp_directory_path() / "kestrova-fuzz-XXXXXX").string();
        if (!::mkdtemp(dir.data()))
            std::abort();
        static const std::string removeAtExit = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return dir + "/domainshield.dat";
    }();
    return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::string_view NextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const bool shielding = size > 0 && (data[0] & 1) != 0;
    const std::string_view address = NextLine(rest);
    const std::string_view pattern = NextLine(rest);
    const std::string_view list = NextLine(rest);

    const std::string& shieldFile = ShieldFilePath();
    WriteFile(shieldFile, rest);

    const bool isPattern = kestrova::IsIPPattern(pattern);
    const std::string applied = kestrova::ApplyIPPattern(address, pattern);
    const bool matches = kestrova::MatchesIPPattern(address, pattern);
    Check(matches == (applied == pattern));

    kestrova::AddressListContext context;
    context.domainIpShielding = shielding;
    context.isLocalDomain = [](std::string_view domain) {
        return domain.size() % 2 == 1 || domain.ends_with(".com");
    };
    context.domainShieldFile = shieldFile;
    (void)kestrova::MatchesAddressList(address, list, context);
    (void)kestrova::DomainShieldAllows(list, address, shieldFile);
    (void)kestrova::DomainShieldAllows(pattern, address, "");

    // A list of one pattern item matches exactly when the pattern does.
    if (isPattern && pattern.size() <= 255)
        Check(kestrova::MatchesAddressList(address, pattern, context) == matches);
    return 0;
}
