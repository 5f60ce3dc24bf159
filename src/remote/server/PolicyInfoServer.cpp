/*
 * Answers the antivirus and antispam information commands from this machine's own files and
 * engine, and exposes the helpers that locate those files. Answer ignores the request body: the
 * command alone selects between querying the antivirus engine, with the database directory and
 * library chosen here, and reading the counters from the first line of the spam database. Each
 * reply's status word is 0 when the data was found and 1 otherwise. In the latter case the text
 * fields are left unset.
 */
#include "remote/server/PolicyInfoServer.h"

#include "platform/AntivirusEngine.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <cstdlib>
#include <sys/stat.h>

namespace kestrova::remote {

SpamDatabaseCounters ReadSpamDatabaseCounters(const InstallPaths& paths) {
    SpamDatabaseCounters counters;
    const std::string file =
        ToHostPath(IncludeBackslash(paths.InstallRoot) + "Spam\\" + kSpamDatabaseFileName);
    // Only the first line counts; a pipe placed at the name is never waited on.
    constexpr std::size_t kLimit = 64 * 1024;
    // The read is capped, so a large or endless file costs at most 64 KiB. Any read failure
    // returns the counters still marked unavailable.
    const auto head = ReadFileBytes(file, kLimit);
    if (!head)
        return counters;
    // Cuts at the first CR or LF. When neither appears in the bytes read, npos keeps the whole
    // head as the line.
    const std::string line = head->substr(0, head->find_first_of("\r\n"));
    // Splits on every tab and keeps empty fields, so "a\t\tb" yields three fields and a line
    // without a tab yields one.
    const auto fields = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = line.find('\t', start);
            out.push_back(
                line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        return out;
    }();
    // Fewer than five fields means no counters. Fields after the fifth are ignored.
    if (fields.size() < 5)
        return counters;
    counters.available = true;
    counters.first = Trim(fields[3]);
    counters.second = Trim(fields[4]);
    return counters;
}

std::string AntivirusDatabaseDirectory(const InstallPaths& paths) {
    const std::string dir = ToHostPath(IncludeBackslash(paths.ProgramDir) + "clamav");
    struct stat st {};
    // Only an existing directory is returned; a missing path or a plain file gives an empty
    // string.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return dir;
    return {};
}

std::string AntivirusEngineLibrary() {
    const char* chosen = std::getenv("KESTROVA_ANTIVIRUS_LIBRARY");
    // An environment value that is set but empty counts as unset.
    return chosen && *chosen ? std::string(chosen) : std::string(platform::kAntivirusEngineLibrary);
}

LinkBuffer PolicyInfoServer::Answer(LinkCommand command, const LinkBuffer&) const {
    // Any command other than the antivirus query is answered as the spam database query, so the
    // caller relies on Handles.
    if (command == LinkCommand::AntivirusInfo) {
        namespace L = layout::AntivirusInfo;
        LinkBuffer reply(L::ReplySize);
        const platform::AntivirusEngineInfo info = platform::QueryAntivirusEngine(
            AntivirusDatabaseDirectory(installation_.Paths()), AntivirusEngineLibrary());
        reply.SetI32(0, info.available ? 0 : 1);
        if (info.available) {
            reply.SetText(L::ReplyVersion, info.version, L::VersionCapacity);
            reply.SetI32(L::ReplyDate, info.date);
            reply.SetI32(L::ReplyCount, info.count);
        }
        return reply;
    }
    namespace L = layout::SpamDatabaseInfo;
    LinkBuffer reply(L::ReplySize);
    const SpamDatabaseCounters counters = ReadSpamDatabaseCounters(installation_.Paths());
    reply.SetI32(0, counters.available ? 0 : 1);
    if (counters.available) {
        reply.SetText(L::ReplySecond, counters.first);
        reply.SetText(L::ReplyFirst, counters.second);
    }
    return reply;
}

} // namespace kestrova::remote
