#pragma once
// What several fuzz targets share: a scratch directory for the whole run
// (removed at exit), writing a file of bytes, and cutting the input into lines.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kestrova::fuzz {

// Host path with a trailing "/".
inline const std::string& ScratchDirectory() {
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
        return dir + "/";
    }();
    return path;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// The text up to the next "\n" (not included); `rest` moves past it.
inline std::string_view NextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

} // namespace kestrova::fuzz
