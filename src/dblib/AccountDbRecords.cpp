// Texts of the library's calls and the conversion between the store's
// account record and the row the database keeps (stored-password protection).

#include "dblib/AccountDbInternal.h"
#include "dblib/AccountDbSql.h"
#include "dblib/RecordPacking.h"
#include "support/OdbcDriverPolicy.h"
#include "support/Strings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrova::accountdb {

// --- texts -------------------------------------------------------------------

std::string In(const uint8_t* s) {
    if (s == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

void Out(uint8_t* buffer, std::string_view text, std::size_t capacity) {
    if (buffer == nullptr)
        return;
    const std::size_t n = std::min(text.size(), capacity);
    buffer[0] = static_cast<uint8_t>(n);
    std::memcpy(buffer + 1, text.data(), n);
}

// The lower-cased items of a ";"-list, sorted, each once.
std::vector<std::string> ItemKeys(std::string_view list) {
    std::vector<std::string> out;
    for (const std::string& item : SplitList(list))
        out.push_back(LowerCase(item));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string RecordText(const uint8_t* record, const AccountField& field) {
    const std::size_t n = std::min<std::size_t>(record[field.offset], field.capacity);
    return std::string(reinterpret_cast<const char*>(record + field.offset + 1), n);
}

// The password field of each kind of record, as protection covers it.
std::optional<std::pair<std::size_t, std::size_t>> PasswordRegion(uint8_t kind) {
    const AccountField* field = nullptr;
    switch (kind) {
    case 0:
        field = &Fields::User::Password;
        break;
    case 1:
        field = &Fields::MailingList::ModeratorPassword; // also the list server's
        break;
    case 2:
        field = &Fields::Executable::ExecPassword;
        break;
    case 5:
        field = &Fields::Catalog::CatalogPassword;
        break;
    default:
        return std::nullopt;
    }
    return std::make_pair<std::size_t, std::size_t>(field->offset, field->capacity + 1);
}

// --- passwords ----------------------------------------------------------------

std::optional<PasswordKey> Key(bool create) {
    // A bulk load reads the key once.
    State& s = S();
    if (s.bulk && s.bulk->key)
        return s.bulk->key;
    std::string error;
    auto key = LoadPasswordKey(s.configDir, create, error);
    if (!key)
        Fail("Stored-password protection: " + error + ".");
    else if (s.bulk)
        s.bulk->key = key;
    return key;
}

// The record as the database keeps it, and the protected password field.
bool Protect(const uint8_t* record, std::string& stored, std::optional<std::string>& secret) {
    secret.reset();
    const auto region = S().protectPasswords ? PasswordRegion(record[0]) : std::nullopt;
    if (!region) {
        stored = RecordPacking::Pack(record, RecordSize);
        return true;
    }
    const auto key = Key(true);
    if (!key)
        return false;
    std::array<uint8_t, RecordSize> kept;
    std::memcpy(kept.data(), record, RecordSize);
    secret = SealBytes(*key, std::string_view(reinterpret_cast<const char*>(record) + region->first,
                                              region->second));
    std::fill_n(kept.begin() + static_cast<std::ptrdiff_t>(region->first), region->second, 0);
    stored = RecordPacking::Pack(kept.data(), RecordSize);
    return true;
}

// Back to the store's record; false when the bytes are not a record.
bool Unprotect(const std::optional<std::string>& stored, const std::optional<std::string>& secret,
               uint8_t* record) {
    // Unpacked aside: a damaged value leaves the caller's record as it was.
    std::array<uint8_t, RecordSize> bytes;
    if (!stored || !RecordPacking::Unpack(*stored, bytes.data(), RecordSize))
        return Fail("An account record in the database is damaged (it does not hold " +
                    std::to_string(RecordSize) + " bytes).");
    std::memcpy(record, bytes.data(), RecordSize);
    if (!secret)
        return true;
    const auto region = PasswordRegion(record[0]);
    const auto key = Key(false);
    if (!key)
        return false;
    const auto plain = OpenBytes(*key, *secret);
    if (!region || !plain || plain->size() != region->second)
        return Fail("A protected password in the database is damaged.");
    std::memcpy(record + region->first, plain->data(), plain->size());
    return true;
}

// Reads columns (record, secret) of the current row into `record`.
bool ReadRecordColumns(OdbcStatement& st, int first, uint8_t* record) {
    const auto stored = st.GetBlob(first);
    const auto secret = st.GetBlob(first + 1);
    if (st.Failed())
        return StatementFailed();
    return Unprotect(stored, secret, record);
}

bool LoadRecord(int64_t id, std::string_view domainKey, uint8_t* record, bool& found) {
    found = false;
    const std::string_view sql = domainKey.empty() ? sql::RecordById : sql::RecordByPosition;
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    st.Int(id);
    if (!domainKey.empty())
        st.Text(domainKey);
    if (!st.Execute(sql))
        return StatementFailed();
    if (!st.Fetch())
        return !st.Failed() || StatementFailed();
    found = true;
    return ReadRecordColumns(st, 1, record);
}

} // namespace kestrova::accountdb
