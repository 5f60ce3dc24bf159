// users.cfg and remote.cfg from arbitrary bytes: the readers take any length
// (a partial last record included), every field of every record reads back
// within its capacity, a field set from its own text keeps its value, and a
// removal and an append leave whole records with the partial tail saved.
// Input: one byte choosing the file (bit 0), the form of the rest (bit 1) and
// the position to remove (bits 2-7). Raw form: the rest is the file. Built
// form, so that short inputs reach whole records: one byte for the number of
// records (0 to 3), two for the offset of the payload inside each record, two
// for the length of a partial record after them, then the payload, written
// unscrambled into every record and scrambled as the suite does.

#include "FuzzSupport.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountFile.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const std::string& ScratchDir() {
    return kestrova::fuzz::ScratchDirectory();
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void WriteRaw(const std::string& path, std::string_view bytes) {
    kestrova::fuzz::WriteBytes(path, bytes);
}

template <class Record>
void CheckFields(const Record& record, std::span<const kestrova::AccountField> table) {
    using namespace kestrova;
    for (const AccountField& field : table) {
        const std::string text = AccountFieldValueText(record, field);
        if (field.type == AccountFieldType::Text)
            Check(text.size() <= field.capacity);
        Record copy = record;
        if (SetAccountFieldFromText(copy, field, text).ok())
            Check(AccountFieldValueText(copy, field) == text);
        else
            Check(copy == record);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    if (size == 0)
        return 0;
    const bool remote = (data[0] & 1) != 0;
    const std::size_t recordSize = remote ? RemoteAccountRecordSize : AccountRecordSize;
    std::string built;
    if ((data[0] & 2) != 0 && size >= 6) {
        const std::size_t count = data[1] % 4;
        const std::size_t offset = (data[2] | (data[3] << 8)) % recordSize;
        const std::size_t tornLength = (data[4] | (data[5] << 8)) % recordSize;
        const std::string_view payload(reinterpret_cast<const char*>(data + 6), size - 6);
        std::string record(recordSize, '\0');
        record.replace(offset, std::min(payload.size(), recordSize - offset),
                       payload.substr(0, recordSize - offset));
        ScrambleRecord(reinterpret_cast<uint8_t*>(record.data()), record.size(), 0);
        for (std::size_t i = 0; i < count; ++i)
            built += record;
        built += record.substr(0, tornLength);
    } else {
        built.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    const std::string_view bytes(built);
    const std::string path = ScratchDir() + (remote ? "remote.cfg" : "users.cfg");
    WriteRaw(path, bytes);

    const int32_t records = static_cast<int32_t>(bytes.size() / recordSize);
    const std::size_t torn = bytes.size() % recordSize;
    if (remote) {
        RemoteAccountFileReader reader;
        Check(reader.Open(path) && reader.Count() == records && reader.TornBytes() == torn);
        TRemoteAccountRecord record;
        int32_t read = 0;
        while (reader.Next(record)) {
            ++read;
            CheckFields(record, RemoteAccountFieldTable());
        }
        Check(read == records && !reader.Failed());
    } else {
        AccountFileReader reader;
        Check(reader.Open(path) && reader.Count() == records && reader.TornBytes() == torn);
        TAccountRecord record;
        int32_t read = 0;
        while (reader.Next(record)) {
            ++read;
            CheckFields(record, AccountFieldTable(record.KindOf()));
            Check(record.Aliases().size() <= 255);
        }
        Check(read == records && !reader.Failed());
    }

    // Rewrites keep whole records only, and keep the partial tail beside.
    if (records > 0 && bytes.size() <= 64 * 1024) {
        const int32_t position = static_cast<int32_t>((data[0] >> 1) % records);
        std::string removed(recordSize, '\0');
        const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(removed.data()), recordSize);
        Check(RemoveRecordAt(path, recordSize, position, out).ok());
        Check(static_cast<std::size_t>(FileSizeOf(path)) == (records - 1) * recordSize);
        if (torn > 0)
            Check(ReadFileBytes(path + ".torn", torn + 1) ==
                  std::string(bytes.substr(bytes.size() - torn)));
        int32_t at = -1;
        Check(WriteRecordAt(path, out, -1, &at).ok() && at == records - 1);
        Check(static_cast<std::size_t>(FileSizeOf(path)) == records * recordSize);
    }
    ::unlink((path + ".torn").c_str());
    return 0;
}
