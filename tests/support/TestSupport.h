#pragma once
// Small seams shared by the core tests.

#include <string>
#include <vector>

namespace kestrova::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope. Path in host form with
// a trailing "/".
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // Host path of a file below the directory (creating parent directories).
    std::string File(const std::string& relative) const;
    // Writes bytes to a file below the directory and returns its host path.
    std::string Write(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

// Reads a whole file; empty when it is missing.
std::string ReadAll(const std::string& hostPath);

// What kestrova-admin printed and returned.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs kestrova-admin with the arguments as a separate process, `input` on its
// standard input; its output goes through files in the scratch directory.
RunResult RunAdmin(const ScratchDir& scratch, const std::vector<std::string>& args,
                   const std::string& input = {});

} // namespace kestrova::test
