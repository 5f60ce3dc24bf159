// groups.dat, member files and the alias rule from arbitrary bytes. Every
// question must end (groups and files that refer to each other), and the rule
// must be symmetric without groups and only widen with them.
// Input: tested text "\n" address list "\n" account aliases "\n", then the
// groups.dat text, then after a byte 0 the contents of the member file
// "list.txt" of the configuration directory.

#include "FuzzSupport.h"
#include "store/accounts/Groups.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const std::string& ConfigDir() {
    return kestrova::fuzz::ScratchDirectory();
}

using kestrova::fuzz::NextLine;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view tested = NextLine(rest);
    const std::string_view address = NextLine(rest);
    const std::string_view aliases = NextLine(rest);
    const std::size_t split = rest.find('\0');
    const std::string_view groupsText = rest.substr(0, split);
    const std::string_view listText =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    const std::string listPath = ConfigDir() + "list.txt";
    kestrova::fuzz::WriteBytes(listPath, listText);

    AccountGroups groups = AccountGroups::FromText(ConfigDir(), groupsText);
    int asked = 0;
    for (const std::string& name : groups.GroupNames()) {
        if (++asked > 16)
            break;
        (void)groups.IsMember(tested, name);
    }

    const bool plain = AliasMatches(address, aliases, nullptr);
    Check(plain == AliasMatches(aliases, address, nullptr));
    if (plain)
        Check(AliasMatches(address, aliases, &groups));
    else
        (void)AliasMatches(address, aliases, &groups);
    return 0;
}
