// Address patterns, address lists and domainshield.dat from arbitrary bytes.
// Input: address "\n" pattern "\n" list "\n" and the rest as the contents of
// domainshield.dat; the first byte also chooses whether shielding is on.

#include "FuzzSupport.h"
#include "store/settings/IpPatterns.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using kestrova::fuzz::NextLine;

const std::string& ShieldFilePath() {
    static const std::string path = kestrova::fuzz::ScratchDirectory() + "domainshield.dat";
    return path;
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
    kestrova::fuzz::WriteBytes(shieldFile, rest);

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
