/*
 * Loads and saves the header and footer tags file through whichever ConfigFileAccess it is given,
 * parsing it on read and formatting the whole file on write.
 */
#include "remote/client/HeaderFooterFile.h"

#include "store/files/ConfigFileAccess.h"
#include "store/install/InstallPaths.h"
#include "support/FileSystem.h"

namespace kestrova::remote {

StoreResult<HeaderFooterTags> ReadHeaderFooterTags(ConfigFileAccess& files,
                                                   const InstallPaths& paths) {
    const std::string path = paths.ConfigFile(HeaderFooterTagsFileName);
    auto bytes = files.ReadWholeFile(path);
    if (!bytes)
        return bytes.status();
    // Locally, empty bytes may mean a missing file, so the path is checked and a missing file
    // parses to the defaults. Remotely the two cases cannot be told apart.
    if (!files.IsRemote() && bytes->empty() && !PathExists(path))
        return ParseHeaderFooterTags(std::nullopt);
    return ParseHeaderFooterTags(*bytes);
}

Status WriteHeaderFooterTags(ConfigFileAccess& files, const InstallPaths& paths,
                             const HeaderFooterTags& tags) {
    return files.WriteWholeFile(paths.ConfigFile(HeaderFooterTagsFileName),
                                FormatHeaderFooterTags(tags));
}

} // namespace kestrova::remote
