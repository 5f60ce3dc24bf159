/*
 * Maps account kinds, editor kinds and tree categories onto one another, and builds the labels,
 * images and state marks of the Accounts tree's nodes. Category facts come from a table indexed by
 * category number, while per-kind images and categories come from the editor kind table. The file
 * also holds the domain and user filters, the SQL condition of a database user search, the page
 * length to list, and the check of a mailbox path before deletion.
 */
#include "consolecore/AccountTree.h"

#include "consolecore/AccountEditorKinds.h"
#include "store/accounts/AccountKinds.h"
#include "support/Strings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace kestrova {

namespace {

struct CategoryInfo {
    const char* caption;
    int image;
    int editorKind;
};
constexpr std::array<CategoryInfo, CategoryCount> kCategories = {{
    {"Users", TreeImage::Users, EditorKind::User},
    {"Mailing Lists", TreeImage::MailingList, EditorKind::MailingList},
    {"Executables", TreeImage::Executable, EditorKind::Executable},
    {"Remote Accounts", TreeImage::RemoteAccount, EditorKind::RemoteAccount},
    {"Static Routes", TreeImage::StaticRoute, EditorKind::StaticRoute},
    {"Notifications", TreeImage::Notification, EditorKind::Notification},
    {"Catalogs", TreeImage::Catalog, EditorKind::Catalog},
}};

// The longest "(description)" part of a domain label.
constexpr std::size_t DescriptionLabelLimit = 58;

} // namespace

// at() throws std::out_of_range for a category number outside the table. The same holds for the
// two accessors below.
std::string_view CategoryCaption(int category) {
    return kCategories.at(static_cast<std::size_t>(category)).caption;
}

int CategoryImage(int category) {
    return kCategories.at(static_cast<std::size_t>(category)).image;
}

int CategoryEditorKind(int category) {
    return kCategories.at(static_cast<std::size_t>(category)).editorKind;
}

// A kind byte FindAccountKind does not know falls back to Users.
int CategoryOfKind(uint8_t kind) {
    // Kind byte 1 lists Mailing Lists and List Servers alike.
    const AccountKindInfo* info = FindAccountKind(kind, 0);
    return info ? AccountEditorKindOf(info->kind).category : Category::Users;
}

// Returns the first category whose editor kind matches, or Users when none does.
int CategoryOfEditorKind(int editorKind) {
    for (int c = 0; c < CategoryCount; ++c) {
        if (CategoryEditorKind(c) == editorKind)
            return c;
    }
    return Category::Users;
}

std::string AccountLabel(const TAccountRecord& record, std::string_view domain) {
    const std::string alias = record.Alias();
    return alias.substr(0, alias.find(';')) + "@" + std::string(domain);
}

// Users get an image by user type, Unknown records get the plain User image, and every other kind
// gets the image of its editor row.
int AccountImage(const TAccountRecord& record) {
    const AccountKind kind = record.KindOf();
    if (kind == AccountKind::User)
        return UserTypeImage(record.User().Type());
    if (kind == AccountKind::Unknown)
        return TreeImage::User;
    return AccountEditorKindOf(kind).treeImage;
}

// Marks are set only for user records. State 0 leaves disabled empty, states 1 to 3 take their
// labels, and any higher state is shown by number.
AccountStateMarks AccountMarks(const TAccountRecord& record, double today) {
    AccountStateMarks marks;
    if (record.KindOf() != AccountKind::User)
        return marks;
    static constexpr std::string_view kStates[] = {"", "Disabled (Login)", "Disabled (Login, Receive)",
                                                   "Disabled (Tarpitting)"};
    const uint8_t state = record.User().State();
    if (state < std::size(kStates))
        marks.disabled = kStates[state];
    else
        marks.disabled = "Disabled (state " + std::to_string(state) + ")";
    const double expires = record.User().ExpiresOn();
    // The account works through the whole day it expires on.
    if (record.User().ExpiresEnabled() && expires > 0 && static_cast<int64_t>(expires) < today) {
        // Days since 1899-12-30 back to a calendar date (1899-12-30 is
        // 25569 days before 1970-01-01).
        const int64_t z = static_cast<int64_t>(expires) - 25569 + 719468;
        // An era is 400 Gregorian years, which is 146097 days. Trace with expires 25569: z=719468,
        // era=4, doe=135080, yoe=369, doy=306, mp=10, day=1, month=1, year=1970, giving
        // "1970-01-01".
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const int64_t doe = z - era * 146097;
        const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const int64_t mp = (5 * doy + 2) / 153;
        const int64_t day = doy - (153 * mp + 2) / 5 + 1;
        const int64_t month = mp < 10 ? mp + 3 : mp - 9;
        const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        char text[64];
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                      static_cast<long long>(month), static_cast<long long>(day));
        marks.expired = std::string("Expired on ") + text;
    }
    return marks;
}

// The "(description)" part is cut to its first 58 bytes before the name is appended.
std::string DomainLabel(std::string_view name, std::string_view description, bool showDescription) {
    if (!showDescription)
        return std::string(name);
    std::string part = "(" + std::string(description) + ")";
    if (part.size() > DescriptionLabelLimit)
        part.resize(DescriptionLabelLimit);
    return part + " " + std::string(name);
}

bool DomainFilterAccepts(std::string_view filter, std::string_view domainName) {
    return ContainsAny(filter, domainName, false);
}

// A record passes when the filter is found in either its name/comment or its alias.
bool UserFilterAccepts(std::string_view filter, const TAccountRecord& record) {
    return ContainsAny(filter, record.NameComment(), false) ||
           ContainsAny(filter, record.Alias(), false);
}

// The filter is lower-cased and each single quote is doubled, so "O'Neil" becomes "o''neil" inside
// the quoted LIKE patterns.
std::string DatabaseUserCondition(std::string_view filter) {
    std::string f;
    for (const char c : LowerCase(filter)) {
        f += c;
        if (c == '\'')
            f += '\'';
    }
    return "(U_Name LIKE '%" + f + "%' OR U_Alias LIKE '%" + f + "%')";
}

// Negative inputs count as zero. With total 1500, start 1200 and page size 1000, the result is
// 300. A start of 5000 takes the first branch and gives min(1500, 1000) = 1000.
int32_t AccountsToShow(int32_t total, int32_t start, int32_t pageSize) {
    total = std::max(total, 0);
    pageSize = std::max(pageSize, 0);
    // A start beyond the end lists nothing; the page limit holds either way.
    if (total < start + 1)
        return std::min(total, pageSize);
    return std::min(pageSize, total - std::max(start, 0));
}

std::optional<std::string> MailboxPathToDelete(std::string_view mailboxPath) {
    std::string path = Trim(mailboxPath);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    std::size_t first = 0;
    while (first < path.size() && path[first] == '\\')
        ++first;
    path.erase(0, first);
    if (path.find('\\') == std::string::npos)
        return std::nullopt;
    return path;
}

} // namespace kestrova
