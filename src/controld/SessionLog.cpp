#include "controld/SessionLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace kestrova::controld {

void SessionLog::Write(std::string_view peer, std::string_view text) {
    if (path_.empty())
        return;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " " + std::string(peer) + " " + std::string(text);
    // Texts from the client (a log-in name) never start a line of their own.
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    line += '\n';
    std::lock_guard guard(mutex_);
    // The file is opened for each line, so a log removed or moved away by
    // another program is made again by the next line, its directory too.
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (!file && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
        file = std::fopen(path_.c_str(), "ab");
    }
    if (file) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

} // namespace kestrova::controld
