// The Control service's file commands on hostile requests: whatever the path
// and the lengths, nothing outside the installation is created, changed or
// removed, and no reply is larger than the file it may carry.
//
// Input: 1 byte choosing the command (read, write, delete tree, free file
// name, conditional write), then the request's bytes after its code.

#include "remote/client/RemoteFiles.h"
#include "remote/link/CommandTable.h"
#include "remote/server/ConditionalWriteServer.h"
#include "remote/server/FileServer.h"
#include "store/install/Installation.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace kestrova::remote;
namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool WriteSentinel(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fputs("sentinel", file);
    return std::fclose(file) == 0;
}

// A sandbox: <root>/outside.txt beside the installation <root>/inst/.
struct Sandbox {
    Sandbox() {
        char pattern[] = "/tmp/kestrova-file-fuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr);
        root = pattern;
        fs::create_directories(root + "/inst/config");
        Check(WriteSentinel(root + "/outside.txt"));
        installation = std::make_unique<kestrova::Installation>(root + "/inst/");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::size_t EntriesBesideTheInstallation() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root))
            ++count;
        return count;
    }
    std::string root;
    std::unique_ptr<kestrova::Installation> installation;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static Sandbox sandbox;
    static const std::size_t entries = sandbox.EntriesBesideTheInstallation();
    constexpr std::array commands{LinkCommand::ReadFile, LinkCommand::WriteFile,
                                  LinkCommand::DeleteTree, LinkCommand::FindFreeFileName,
                                  LinkCommand::WriteFileIfUnchanged};
    const LinkCommand command = commands[data[0] % commands.size()];
    LinkBuffer request(4 + (size - 1));
    request.SetI32(0, static_cast<int32_t>(command));
    request.SetBytes(4, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (request.Size() < SentSize(command))
        request.Resize(SentSize(command));

    FileServer server(*sandbox.installation);
    const kestrova::WriteContext writes = kestrova::LocalWriteContext("kestrova-controld");
    const LinkBuffer reply = command == LinkCommand::WriteFileIfUnchanged
                                 ? ConditionalWriteServer(server).Answer(request, writes)
                                 : server.Answer(command, request, writes);
    Check(reply.Size() >= 4);
    // The conditional write always answers in full, so that no reply of it
    // reads as an older server's.
    Check(command != LinkCommand::WriteFileIfUnchanged ||
          (reply.Size() == 8 && reply.I32(4) == static_cast<int32_t>(command)));
    Check(reply.Size() <= 4 + kMaxRemoteFileSize || command != LinkCommand::ReadFile);
    if (const auto path = server.Resolve(request.Text(4, kRemotePathCapacity)))
        Check(path->rfind(sandbox.root + "/inst/", 0) == 0 || *path == sandbox.root + "/inst");
    Check(fs::exists(sandbox.root + "/outside.txt"));
    Check(fs::exists(sandbox.root + "/inst"));
    Check(sandbox.EntriesBesideTheInstallation() == entries);
    return 0;
}
