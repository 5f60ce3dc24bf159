#pragma once
// The configuration files behind a Control service, through the remote link's
// file commands: the remote implementation of ConfigFileAccess
// (store/files/ConfigFileAccess.h).

#include "store/files/ConfigFileAccess.h"

namespace kestrova::remote {

class RemoteFiles;

// The files behind a logged-in remote link (commands 4117, 4118, 4119, 4134).
class RemoteConfigFiles final : public ConfigFileAccess {
public:
    explicit RemoteConfigFiles(RemoteFiles& files) : files_(files) {}
    StoreResult<std::string> ReadWholeFile(std::string_view path) override;
    Status WriteWholeFile(std::string_view path, std::string_view bytes) override;
    Status DeleteFile(std::string_view path) override;
    Status DeleteTree(std::string_view path) override;
    // The Control service moves a tree below its mail directory into its trash.
    Status DeleteMailTree(const Installation& installation, std::string_view path) override;
    StoreResult<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                               int32_t start = 0) override;
    bool IsRemote() const override { return true; }
    bool LinkDown() const override;

private:
    Status Put(std::string_view path, std::string_view bytes, bool remove);

    RemoteFiles& files_;
};

} // namespace kestrova::remote
