/*
 * Loads the antivirus engine library by name at run time and asks it for its version, its
 * signature count and the date of its newest database. Load resolves the needed entry points once
 * per file name and caches the outcome, failure included, in a map guarded by a mutex.
 * QueryAntivirusEngine then creates an engine, loads the database directory into it to count
 * signatures, frees it, and dates the directory's newest database file through NewestDatabase and
 * DateDigits.
 */
#include "platform/AntivirusEngine.h"

#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace kestrova::platform {

namespace {

// The few entry points of libclamav this program calls, declared here so the
// build needs no development package.
struct ClamEngine;
// This is the field layout of the library's database header, and of its fields only stime is read
// here.
struct ClamCvd {
    char* time;
    unsigned int version;
    unsigned int sigs;
    unsigned int fl;
    char* md5;
    char* dsig;
    char* builder;
    unsigned int stime;
};
using ClMessage = void (*)(int severity, const char* full, const char* message, void* context);
using ClSetMessage = void (*)(ClMessage);
using ClInit = int (*)(unsigned int);
using ClRetver = const char* (*)();
using ClRetdbdir = const char* (*)();
using ClEngineNew = ClamEngine* (*)();
using ClEngineFree = int (*)(ClamEngine*);
using ClLoad = int (*)(const char*, ClamEngine*, unsigned int*, unsigned int);
using ClCvdhead = ClamCvd* (*)(const char*);
using ClCvdfree = void (*)(ClamCvd*);

// Holds the resolved entry points. ok is set only when every required entry point resolved and
// initialisation succeeded; otherwise problem says why.
struct Library {
    bool ok = false;
    std::string problem;
    ClRetver retver = nullptr;
    ClRetdbdir retdbdir = nullptr;
    ClEngineNew engineNew = nullptr;
    ClEngineFree engineFree = nullptr;
    ClLoad load = nullptr;
    ClCvdhead cvdhead = nullptr;
    ClCvdfree cvdfree = nullptr;
};

// A library stays loaded for the life of the process: it keeps global state
// that is not meant to be unloaded.
const Library& Load(const std::string& file) {
    // Entries are never erased and std::map nodes do not move, so the returned reference stays
    // valid after the lock is released.
    static std::mutex mutex;
    static std::map<std::string, Library> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = loaded.find(file); it != loaded.end())
        return it->second;
    // The entry is created before loading, so a failed attempt is cached too, and later calls for
    // the same file return the same problem without trying again.
    Library& lib = loaded[file];
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        lib.problem = why ? why : "the engine library cannot be loaded";
        return lib;
    }
    const auto init = reinterpret_cast<ClInit>(::dlsym(handle, "cl_init"));
    lib.retver = reinterpret_cast<ClRetver>(::dlsym(handle, "cl_retver"));
    lib.retdbdir = reinterpret_cast<ClRetdbdir>(::dlsym(handle, "cl_retdbdir"));
    lib.engineNew = reinterpret_cast<ClEngineNew>(::dlsym(handle, "cl_engine_new"));
    lib.engineFree = reinterpret_cast<ClEngineFree>(::dlsym(handle, "cl_engine_free"));
    lib.load = reinterpret_cast<ClLoad>(::dlsym(handle, "cl_load"));
    lib.cvdhead = reinterpret_cast<ClCvdhead>(::dlsym(handle, "cl_cvdhead"));
    lib.cvdfree = reinterpret_cast<ClCvdfree>(::dlsym(handle, "cl_cvdfree"));
    // retdbdir, cvdhead and cvdfree are optional, and each is tested by its caller before use.
    if (!init || !lib.retver || !lib.engineNew || !lib.engineFree || !lib.load) {
        lib.problem = "the library is not an antivirus engine of the expected kind";
        return lib;
    }
    // The engine's own messages (an empty database directory, say) would go
    // to standard error; what matters to the caller is in the result.
    if (const auto quiet = reinterpret_cast<ClSetMessage>(::dlsym(handle, "cl_set_clcb_msg")))
        quiet([](int, const char*, const char*, void*) {});
    if (init(0) != 0) {
        lib.problem = "the engine did not initialise";
        return lib;
    }
    lib.ok = true;
    return lib;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

int32_t DateDigits(std::time_t when) {
    std::tm tm{};
    if (!::gmtime_r(&when, &tm))
        return 0;
    const int day = tm.tm_mday;
    const int month = tm.tm_mon + 1;
    // Only the last two digits of the year are kept.
    const int year = tm.tm_year % 100;
    // Packs a two-digit value as two hexadecimal digits, so 25 becomes (2 << 4) | 5, which is
    // 0x25.
    auto bcd = [](int v) {
        return ((v / 10) << 4) | (v % 10);
    };
    return (bcd(day) << 16) | (bcd(month) << 8) | bcd(year);
}

// The newest database's time: a signed container's build time, otherwise
// the file's modification time.
std::time_t NewestDatabase(const Library& lib, const std::string& dir) {
    std::time_t newest = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    static const char* kinds[] = {".cvd", ".cld", ".cud", ".hdb", ".hsb", ".ndb", ".ldb",
                                  ".mdb", ".msb", ".cdb", ".fp",  ".sfp", ".ign2"};
    // A file counts as a database by the ending of its name alone.
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        bool database = false;
        for (const char* kind : kinds)
            database = database || EndsWith(name, kind);
        if (!database)
            continue;
        const std::string path = dir + "/" + name;
        std::time_t when = 0;
        // Signed containers are dated by the build time in their header. When that header is
        // missing or its time is 0, or for other kinds, the modification time of a regular file is
        // used.
        if ((EndsWith(name, ".cvd") || EndsWith(name, ".cld")) && lib.cvdhead) {
            if (ClamCvd* head = lib.cvdhead(path.c_str())) {
                when = static_cast<std::time_t>(head->stime);
                if (lib.cvdfree)
                    lib.cvdfree(head);
            }
        }
        struct stat st {};
        if (when == 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            when = st.st_mtime;
        if (when > newest)
            newest = when;
    }
    ::closedir(d);
    return newest;
}

} // namespace

bool AntivirusEngineAvailable(const std::string& library) {
    return Load(library.empty() ? std::string(kAntivirusEngineLibrary) : library).ok;
}

AntivirusEngineInfo QueryAntivirusEngine(const std::string& databaseDirectory,
                                         const std::string& library) {
    AntivirusEngineInfo info;
    const Library& lib = Load(library.empty() ? std::string(kAntivirusEngineLibrary) : library);
    if (!lib.ok) {
        info.problem = lib.problem;
        return info;
    }
    info.available = true;
    if (const char* version = lib.retver())
        info.version = version;
    std::string dir = databaseDirectory;
    // An empty directory argument falls back to the library's own database directory when the
    // library reports one.
    if (dir.empty() && lib.retdbdir)
        if (const char* own = lib.retdbdir())
            dir = own;
    // Trailing slashes are trimmed, but a lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    info.databases = dir;
    struct stat st {};
    // A missing path or one that is not a directory returns with the engine available but with
    // count and date left at 0.
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return info;
    if (ClamEngine* engine = lib.engineNew()) {
        unsigned int signatures = 0;
        // An empty directory is no error here: the engine simply has no
        // signatures yet.
        if (lib.load(dir.c_str(), engine, &signatures, 0) == 0)
            info.count = static_cast<int32_t>(signatures);
        lib.engineFree(engine);
    }
    info.date = DateDigits(NewestDatabase(lib, dir));
    // A date without any loaded signatures is reported as 0.
    if (info.date != 0 && info.count == 0)
        info.date = 0;
    return info;
}

} // namespace kestrova::platform
