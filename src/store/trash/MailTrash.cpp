/*
 * Keeps deleted mailbox directories in a dated trash below the mail directory: it moves them in,
 * lists them, puts them back and purges old days. Every file operation goes through a ConfinedFs
 * rooted at the mail directory that never follows links, and each method builds its own, so a
 * MailTrash holds only the directory string. Move turns a relative path into an entry name with
 * EncodeName and renames it under the day DayOf gives. List and Find read entries back through
 * DayNumber and DecodeName, and PutBack renames an item to its decoded path. Purge first renames
 * expired days to hidden ".purge-" names under the caller's lock, then deletes those trees.
 */
#include "store/trash/MailTrash.h"

#include "support/ConfinedFs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <utility>

namespace kestrova {

namespace {

// The trash directory's name as a std::string, so paths below it can be built with "+".
const std::string kTrash(TrashDirectoryName);
// Days on their way out: ".purge-PID-DAY" (never a day's name).
constexpr std::string_view kPurgePrefix = ".purge-";

// Turns an errno value into the text used in failure messages. EXDEV gets a wording about links
// and other file systems in place of strerror's.
std::string Why(int error) {
    if (error == EXDEV)
        return "a symbolic link is on the way, or it leads to another file system";
    return std::strerror(error);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, so each year starts in
    // March and a leap day is its last day.
    y -= m <= 2;
    // Divides by 400 rounding down also for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306 and doe=135080, and
    // 4*146097+135080-719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The day number of a "YYYY-MM-DD" name, or nothing.
std::optional<int64_t> DayNumber(std::string_view name) {
    // Only the exact "YYYY-MM-DD" shape is a day, so ".purge-..." names and any other entries fail
    // here.
    if (name.size() != 10 || name[4] != '-' || name[7] != '-')
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i)
            v = v * 10 + (name[i] - '0');
        return v;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    // The month and day are only range-checked, and the year may be any four digits, 0000
    // included.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// The parts of a path below the mail directory; false for an empty path or a
// part that is empty, "." or "..".
bool IsPlainRelative(std::string_view relative) {
    if (relative.empty())
        return false;
    std::size_t begin = 0;
    // Using "<=" lets a trailing "/" yield one last empty part, so "a/b/" fails just like "a//b".
    while (begin <= relative.size()) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..")
            return false;
        // After the last part, begin becomes size()+1 and the loop ends.
        begin = end + 1;
    }
    return true;
}

} // namespace

MailTrash::MailTrash(std::string mailDirectory) : mailDirectory_(std::move(mailDirectory)) {}

// Escaping "%" as well as "/" and "~" keeps "/" out of an entry name, leaves "~" free for the
// clash suffix, and makes decoding unambiguous. For example, "example.com/john" becomes
// "example.com%2Fjohn".
std::string MailTrash::EncodeName(std::string_view relative) {
    std::string out;
    for (const char c : relative) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '~')
            out += "%7E";
        else
            out += c;
    }
    return out;
}

// Undoes EncodeName and drops a "~N" suffix, so "example.com%2Fjohn~2" gives "example.com/john".
std::optional<std::string> MailTrash::DecodeName(std::string_view name) {
    // A "~" is only ever the clash suffix: "~" and digits at the end.
    if (const std::size_t tilde = name.find('~'); tilde != std::string_view::npos) {
        // Only the first "~" counts. If what follows it is empty or holds anything but digits, as
        // in "x~" or "x~1a", the name is not an item.
        const std::string_view digits = name.substr(tilde + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        name = name.substr(0, tilde);
    }
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out += name[i];
            continue;
        }
        // substr shortens at the end, so a "%" with fewer than two characters after it matches no
        // code. Codes match in upper case only, so "%2f" fails.
        const std::string_view code = name.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "2F")
            out += '/';
        else if (code == "7E")
            out += '~';
        else
            return std::nullopt;
        i += 2;
    }
    // A decoded path with an empty, "." or ".." part, or one that points into the trash itself, is
    // not an item.
    if (!IsPlainRelative(out) || out == kTrash || out.starts_with(kTrash + "/"))
        return std::nullopt;
    return out;
}

// localtime_r uses the process's time zone. When it fails, the day is "1970-01-01", which is still
// a valid name for DayNumber.
std::string MailTrash::DayOf(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return "1970-01-01";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

StoreResult<std::string> MailTrash::Move(std::string_view relative, std::time_t now) const {
    std::string path(relative);
    // Trailing slashes are dropped, but a lone "/" stays and then fails the check below.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Refusing the trash and anything below it keeps a move from putting the trash inside itself.
    if (!IsPlainRelative(path) || path == kTrash || path.starts_with(kTrash + "/"))
        return Status::Failure("\"" + path + "\" is not a directory below the mail directory " +
                               mailDirectory_ + " that can go to the trash");
    const ConfinedFs mail(mailDirectory_, ConfinedFs::Reach::NoLinks);
    ConfinedFs::Entry entry;
    // With NoLinks the entry itself is examined, so a link shows as a link and not as its target.
    if (const int error = mail.Examine(path, entry); error == ENOENT)
        return std::string(); // nothing to move
    else if (error != 0)
        return Status::Failure("cannot move " + mailDirectory_ + path +
                               " to the trash: " + Why(error) + "; it stays where it is");
    // A link named as the directory goes itself (it is never followed).
    if (!entry.directory && !entry.link)
        return Status::Failure(mailDirectory_ + path + " is not a directory");
    const std::string day = DayOf(now);
    const std::string name = EncodeName(path);
    // Another process may be moving a directory of the same name this very
    // moment: a name that is taken is never replaced, the next one is tried.
    for (int n = 0; n < 1000; ++n) {
        // The first try has no suffix and later tries add "~1" up to "~999", as in
        // "YYYY-MM-DD/example.com%2Fjohn~1".
        const std::string id = day + "/" + name + (n == 0 ? "" : "~" + std::to_string(n));
        const int error = mail.Rename(path, kTrash + "/" + id);
        if (error == 0)
            return id;
        if (error == ENOENT)
            return std::string(); // nothing to move
        // Only EEXIST leads to the next name; any other error ends the move at once.
        if (error != EEXIST)
            return Status::Failure("cannot move " + mailDirectory_ + path +
                                   " to the trash: " + Why(error) + "; it stays where it is");
    }
    // Reached only after all 1000 names of the day gave EEXIST.
    return Status::Failure("cannot move " + mailDirectory_ + path +
                           " to the trash: every name of the day is taken");
}

StoreResult<std::vector<TrashItem>> MailTrash::List() const {
    const ConfinedFs mail(mailDirectory_, ConfinedFs::Reach::NoLinks);
    std::vector<TrashItem> items;
    std::vector<ConfinedFs::Entry> days;
    // A mail directory with no trash yet lists as empty.
    if (const int error = mail.List(kTrash, days); error == ENOENT)
        return items;
    else if (error != 0)
        return Status::Failure("cannot read the trash " + mailDirectory_ + kTrash + ": " +
                               Why(error));
    // Names sort the days by date, since "YYYY-MM-DD" strings compare in date order.
    std::sort(days.begin(), days.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const ConfinedFs::Entry& day : days) {
        // Skips files, links, ".purge-" trees and every other name that is not a date.
        if (!day.directory || !DayNumber(day.name))
            continue;
        std::vector<ConfinedFs::Entry> entries;
        // One unreadable day fails the whole listing instead of giving a partial one.
        if (const int error = mail.List(kTrash + "/" + day.name, entries); error != 0)
            return Status::Failure("cannot read the trash " + mailDirectory_ + kTrash + "/" +
                                   day.name + ": " + Why(error));
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const ConfinedFs::Entry& entry : entries) {
            const auto original = DecodeName(entry.name);
            // Only directories whose names decode count. The id keeps the stored name, suffix
            // included, while original drops the suffix.
            if (entry.directory && original)
                items.push_back({day.name + "/" + entry.name, day.name, *original});
        }
    }
    return items;
}

StoreResult<std::optional<TrashItem>> MailTrash::Find(std::string_view id) const {
    // Reads the whole trash through List and compares IDs exactly; a failing List is passed on.
    auto items = List();
    if (!items)
        return items.status();
    for (TrashItem& item : *items) {
        if (item.id == id)
            return std::optional<TrashItem>(std::move(item));
    }
    return std::optional<TrashItem>();
}

Status MailTrash::PutBack(const TrashItem& item) const {
    const ConfinedFs mail(mailDirectory_, ConfinedFs::Reach::NoLinks);
    // One rename from the trash to the original path, with item.id being "day/name" as List gives
    // it.
    const int error = mail.Rename(kTrash + "/" + item.id, item.original);
    if (error == 0)
        return Status::Ok();
    // The rename reports EEXIST or ENOTEMPTY when something is at the original path, and the item
    // is then left in the trash.
    if (error == EEXIST || error == ENOTEMPTY)
        return Status::Failure(mailDirectory_ + item.original +
                               " is in use: the item stays in the trash");
    return Status::Failure("cannot put " + item.id + " back to " + mailDirectory_ + item.original +
                           ": " + Why(error) + "; the item stays in the trash");
}

StoreResult<int> MailTrash::Purge(int days, std::time_t now, const LockFunction& lock,
                                  const TakenFunction& taken) const {
    const ConfinedFs mail(mailDirectory_, ConfinedFs::Reach::NoLinks);
    std::vector<ConfinedFs::Entry> entries;
    // No trash means nothing to purge, which gives 0.
    if (const int error = mail.List(kTrash, entries); error == ENOENT)
        return 0;
    else if (error != 0)
        return Status::Failure("cannot read the trash " + mailDirectory_ + kTrash + ": " +
                               Why(error));
    // DayOf always yields a valid "YYYY-MM-DD", so DayNumber has a value here.
    const int64_t today = *DayNumber(DayOf(now));
    int removed = 0;
    std::string problems;
    const auto problem = [&problems](std::string text) {
        problems += (problems.empty() ? "" : "; ") + std::move(text);
    };
    // What this purge deletes: its own ".purge-" names and those of purges
    // whose process is gone.
    const std::string ownPrefix = std::string(kPurgePrefix) + std::to_string(::getpid()) + "-";
    std::vector<std::pair<std::string, bool>> doomed; // name below the trash, is a directory
    for (const ConfinedFs::Entry& entry : entries) {
        if (entry.name.starts_with(kPurgePrefix)) {
            const std::string rest = entry.name.substr(kPurgePrefix.size());
            // atoll reads the digits up to the "-" after the PID; a name without leading digits
            // gives 0 and is left alone.
            const long long pid = std::atoll(rest.c_str());
            // Signal 0 only probes for the process, and errno is read only when kill fails. Only
            // ESRCH marks a leftover, so trees of a live purge, or of a process that cannot be
            // signalled, stay.
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                doomed.emplace_back(entry.name, entry.directory);
            continue;
        }
        const auto day = DayNumber(entry.name);
        // Worked: with days 30, a day 30 days before today stays and one 31 days before goes. A
        // future day gives a negative difference and stays.
        if (!day || today - *day <= days)
            continue;
        const std::string hidden = ownPrefix + entry.name;
        // held is released right after the rename, so each day holds the lock only for its own
        // listing, rename and taken call.
        DirectoryLock held;
        if (lock) {
            // A day that cannot be locked is reported and skipped without being renamed.
            if (Status locked = lock(held); !locked) {
                problem("cannot remove " + mailDirectory_ + kTrash + "/" + entry.name + ": " +
                        locked.message());
                continue;
            }
        }
        // The day's items, as they are the moment it goes (a link planted
        // under a day's name is no directory and holds none).
        std::vector<TrashItem> items;
        if (taken && entry.directory) {
            std::vector<ConfinedFs::Entry> inside;
            // A day that cannot be listed still goes, but taken then hears nothing of it.
            if (mail.List(kTrash + "/" + entry.name, inside) == 0) {
                std::sort(inside.begin(), inside.end(),
                          [](const auto& a, const auto& b) { return a.name < b.name; });
                for (const ConfinedFs::Entry& item : inside) {
                    const auto original = DecodeName(item.name);
                    if (item.directory && original)
                        items.push_back({entry.name + "/" + item.name, entry.name, *original});
                }
            }
        }
        // A link or a file planted under a day's name goes the same way and
        // is removed itself.
        const int error = mail.Rename(kTrash + "/" + entry.name, kTrash + "/" + hidden);
        // taken runs only after a successful rename, only when the day held items, and before the
        // lock is released.
        if (error == 0 && taken && !items.empty())
            taken(items);
        held.Release();
        if (error == ENOENT) {
            ++removed; // another purge took it
        } else if (error != 0) {
            problem("cannot remove " + mailDirectory_ + kTrash + "/" + entry.name + ": " +
                    Why(error));
        } else {
            ++removed;
            // The hidden name joins the leftovers, and deletion waits until every expired day has
            // been renamed.
            doomed.emplace_back(hidden, entry.directory);
        }
    }
    // This loop holds no lock. The hidden names are not days, so List, Find and PutBack no longer
    // see them.
    for (const auto& [name, directory] : doomed) {
        const std::string path = kTrash + "/" + name;
        // A tree is removed without entering a link.
        const int error = directory ? mail.DeleteTree(path) : mail.DeleteFile(path);
        // A name that is already gone counts as done.
        if (error != 0 && error != ENOENT)
            problem("cannot remove " + mailDirectory_ + path + ": " + Why(error));
    }
    // Any problem turns the result into a failure carrying every message joined by "; ", in place
    // of the count, even though the other days were removed.
    if (!problems.empty())
        return Status::Failure(problems);
    return removed;
}

} // namespace kestrova
