#pragma once
// The list files behind the ":" and "..." view buttons of the console, by the
// button's tag, written once as data: which file a tag opens, below which
// directory, with which example of its format, or which dialog takes it over.
// Tags whose file depends on the account being edited are resolved by the
// account editor from its fields; the helpers below build their names.

#include "store/install/InstallPaths.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

enum class ListFileBase : uint8_t {
    Config,      // the configuration directory
    Program,     // the program directory
    ProgramSpam, // the "Spam\" folder of the program directory
    Account,     // named by the account editor's fields
    Dialog,      // edited in a dialog of its own, not in the text editor
};

struct ListFileEntry {
    int tag = 0;
    std::string_view file; // relative to the base; empty for Account entries named by a field
    ListFileBase base = ListFileBase::Config;
    std::string_view example; // the example file's name, or empty
    std::string_view what;    // what the file holds, for hints
};

// The tag of groups.dat, which Accounts > "&Groups..." opens as well.
inline constexpr int GroupsListFileTag = 51;

std::span<const ListFileEntry> ListFileEntries();
// Nothing for a tag no button has.
const ListFileEntry* FindListFile(int tag);

// The stored path of a Config, Program or ProgramSpam entry; nothing for the others.
std::optional<std::string> ListFilePath(const InstallPaths& paths, const ListFileEntry& entry);

// A list file name of an account field: relative names (no ":" and not
// starting with "\\") are taken under the configuration directory.
std::string ConfigRelativePath(const InstallPaths& paths, std::string_view name);

// The responder file: a name without ":" is taken in the "autoresp\" folder
// of the domain's folder in the configuration directory.
std::string ResponderFilePath(const InstallPaths& paths, std::string_view domain,
                              std::string_view name);

// The example file of the editor: a name without "\" is looked up in the
// "examples\" folder of the program directory; a name with one is used as it is.
std::string ExampleFilePath(const InstallPaths& paths, std::string_view exampleName);

// The editor's title for a file of a remote installation, from its encoded
// name (the base directory's digit first): below the configuration directory
// "Velto\Config\" + the rest, below the program directory "Velto\" + the rest,
// any other name as it is.
std::string RemoteFileTitle(std::string_view encodedName);

} // namespace kestrova
