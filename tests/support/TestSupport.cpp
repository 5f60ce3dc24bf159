/*
 * Gives the tests temporary directories, whole-file reads and a way to run kestrova-admin as a
 * child process. ScratchDir makes a unique directory under the temporary directory, hands out
 * paths below it (creating parents) and removes the whole tree when destroyed. RunAdmin writes the
 * input into that directory, points the child's standard streams at files there, waits for it,
 * then reads both output files back with ReadAll.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, passed unchanged to the spawned child.
extern char** environ;

namespace kestrova::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // mkdtemp replaces the trailing six X's in place, so the pattern must be a writable buffer
    // that ends in them.
    std::string pattern = (fs::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // The trailing "/" lets callers append names by plain concatenation, as RunAdmin does with
    // ".stdout".
    path_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& relative) const {
    const fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    return p.string();
}

std::string ScratchDir::Write(const std::string& relative, const std::string& bytes) const {
    const std::string p = File(relative);
    // Truncating means a shorter rewrite leaves none of the old bytes behind.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string ReadAll(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    // A file that cannot be opened gives an empty iterator range, so the result is an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult RunAdmin(const ScratchDir& scratch, const std::vector<std::string>& args,
                   const std::string& input) {
    // Because the path ends in "/", these files sit inside the scratch directory and are removed
    // with it.
    const std::string outPath = scratch.Path() + ".stdout";
    const std::string errPath = scratch.Path() + ".stderr";
    const std::string inPath = scratch.Write(".stdin", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0, 1 and 2 are opened in the child before the program starts.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // argv[0] is the executable path itself.
    std::vector<std::string> argvStrings{KESTROVA_ADMIN_EXE};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into argvStrings, which must stay alive until posix_spawn returns.
    for (auto& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    // When the spawn fails, exitCode keeps its default of -1.
    if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal reports 128 plus the signal number, e.g. 128 + 9 = 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}

} // namespace kestrova::test
