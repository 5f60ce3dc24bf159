// acl.dat and sharedimap.dat lines from arbitrary bytes: the rows of a name
// can be read, an edit with a field the format can hold always leaves a file
// whose rows give exactly that field's rights, and a shared folder line that
// the writer accepts reads back as itself.

#include "policy/imap/FolderAcl.h"
#include "policy/imap/SharedFolders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova::policy;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)AclRowsFor(input, "Projects");
    const std::string edited =
        EditFolderAclText(input, "Projects", "fuzz@example.test", false, "lr", "example.test");
    bool found = false;
    for (const AclRow& row : AclRowsFor(edited, "Projects"))
        if (row.user == "fuzz@example.test" && row.rights == "lr")
            found = true;
    Check(found);
    const std::string removed =
        EditFolderAclText(edited, "Projects", "fuzz@example.test", true, "", "example.test");
    for (const AclRow& row : AclRowsFor(removed, "Projects"))
        Check(row.user != "fuzz@example.test");

    const std::size_t cut = size / 2;
    const SharedFolder folder = ReadSharedFolder(input);
    std::string line;
    if (WriteSharedFolder(folder, line))
        Check(ReadSharedFolder(line) ==
              SharedFolder{folder.account, folder.folder, folder.name, folder.domain});
    if (CheckAclField("x", input.substr(0, cut)))
        Check(input.substr(0, cut).find_first_of(",;=") == std::string_view::npos);
    return 0;
}
