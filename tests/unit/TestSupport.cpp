/*
 * Gives each test a private temporary directory: a ScratchDir creates a unique directory when
 * built and deletes it with all its contents when destroyed. File and Write build paths inside it,
 * creating any missing parent directories, and ReadAll reads a file back whole.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrova::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-test-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so pattern then holds the created
    // directory's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // The trailing slash lets callers append names directly, as in Path() + "a/".
    path_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& relative) const {
    const fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    return p.string();
}

std::string ScratchDir::Write(const std::string& relative, const std::string& bytes) const {
    const std::string p = File(relative);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string ReadAll(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kestrova::test
