#include "store/history/JournalEntry.h"

#include "store/history/RunDeflate.h"
#include "support/Compression.h"

#include <cstring>
#include <zlib.h>

namespace kestrova {

namespace {

constexpr uint32_t kEntryVersion = 1;

// Reads little-endian values and length-prefixed texts from a byte range,
// refusing any length that runs past its end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool U8(uint8_t& value) {
        if (bytes_.size() - at_ < 1)
            return false;
        value = static_cast<uint8_t>(bytes_[at_++]);
        return true;
    }
    bool U32(uint32_t& value) {
        if (bytes_.size() - at_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool U64(uint64_t& value) {
        if (bytes_.size() - at_ < 8)
            return false;
        value = 0;
        for (int i = 0; i < 8; ++i)
            value |= uint64_t(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
        at_ += 8;
        return true;
    }
    bool Text(std::string& text) {
        uint32_t size = 0;
        if (!U32(size) || bytes_.size() - at_ < size)
            return false;
        text.assign(bytes_.substr(at_, size));
        at_ += size;
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// One deflate stream per thread, reset for each object: a record of a few
// hundred bytes costs far less to pack than setting a stream up anew.
//
// Every reset clears the stream's hash table, whose size follows its memory
// level: the default one (64 kB) costs more than packing an account record.
// Objects that fit a small window therefore go through a stream with a small
// window and table; the streams are standard zlib streams either way, which
// any inflater reads.
class Deflater {
public:
    Deflater(int windowBits, int memoryLevel, int strategy)
        : windowBits_(windowBits), memoryLevel_(memoryLevel), strategy_(strategy) {}
    ~Deflater() {
        if (ready_)
            deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool Pack(std::string_view plain, std::string& packed) {
        if (!ready_) {
            stream_ = z_stream{};
            // The fastest level: records are mostly runs of zeros, which it
            // packs about as well as any.
            if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, windowBits_, memoryLevel_,
                             strategy_) != Z_OK)
                return false;
            ready_ = true;
        } else if (deflateReset(&stream_) != Z_OK) {
            return false;
        }
        packed.resize(deflateBound(&stream_, static_cast<uLong>(plain.size())));
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        stream_.avail_in = static_cast<uInt>(plain.size());
        stream_.next_out = reinterpret_cast<Bytef*>(packed.data());
        stream_.avail_out = static_cast<uInt>(packed.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END)
            return false;
        packed.resize(packed.size() - stream_.avail_out);
        // The room asked for covers the worst case; the journal keeps the
        // stream as long as the entry, so only what it holds.
        packed.shrink_to_fit();
        return true;
    }

private:
    z_stream stream_{};
    int windowBits_;
    int memoryLevel_;
    int strategy_;
    bool ready_ = false;
};

// The small stream's window: a whole account record (2848 bytes) fits it, and
// its fields padded with zeros need no large table to be found.
constexpr int kSmallWindowBits = 12;
constexpr int kSmallMemoryLevel = 1;

bool Pack(std::string_view plain, std::string& packed, uint32_t& plainSize) {
    if (plain.size() > JournalObjectCeiling)
        return false;
    const bool small = plain.size() <= (std::size_t(1) << kSmallWindowBits);
    // A record of fields padded with zeros is mostly runs; one that is not
    // (random bytes, much text) goes through zlib, which finds repeated
    // strings too.
    if (small) {
        packed = DeflateRuns(plain);
        if (packed.size() <= plain.size() / 2 + 32) {
            plainSize = static_cast<uint32_t>(plain.size());
            return true;
        }
    }
    thread_local Deflater smallDeflater(kSmallWindowBits, kSmallMemoryLevel, Z_DEFAULT_STRATEGY);
    thread_local Deflater largeDeflater(MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (!(small ? smallDeflater : largeDeflater).Pack(plain, packed))
        return false;
    plainSize = static_cast<uint32_t>(plain.size());
    return true;
}

std::optional<std::string> Unpack(const std::string& packed, uint32_t plainSize) {
    if (packed.empty())
        return plainSize == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    auto plain = InflateStream(packed, std::min<std::size_t>(plainSize, JournalObjectCeiling));
    if (!plain || plain->size() != plainSize)
        return std::nullopt;
    return plain;
}

} // namespace

bool JournalObject::SetBefore(std::string_view plain) {
    return Pack(plain, packedBefore_, plainBeforeSize_);
}

bool JournalObject::SetAfter(std::string_view plain) {
    return Pack(plain, packedAfter_, plainAfterSize_);
}

std::optional<std::string> JournalObject::Before() const {
    return Unpack(packedBefore_, plainBeforeSize_);
}

std::optional<std::string> JournalObject::After() const {
    return Unpack(packedAfter_, plainAfterSize_);
}

std::string JournalObject::Label() const {
    return name.empty() ? kind : kind + " " + name;
}

void JournalObject::SetPacked(std::string packedBefore, uint32_t plainBefore,
                              std::string packedAfter, uint32_t plainAfter) {
    packedBefore_ = std::move(packedBefore);
    plainBeforeSize_ = plainBefore;
    packedAfter_ = std::move(packedAfter);
    plainAfterSize_ = plainAfter;
}

namespace {

// Writes the entry's fields into room sized for them beforehand: one
// allocation, no check of room per field.
class EntryWriter {
public:
    explicit EntryWriter(char* at) : at_(at) {}
    void U32(uint32_t value) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        std::memcpy(at_, bytes, 4);
        at_ += 4;
    }
    void U64(uint64_t value) {
        U32(static_cast<uint32_t>(value));
        U32(static_cast<uint32_t>(value >> 32));
    }
    void U8(uint8_t value) { *at_++ = static_cast<char>(value); }
    void Text(std::string_view text) {
        U32(static_cast<uint32_t>(text.size()));
        if (!text.empty())
            std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }

private:
    char* at_;
};

} // namespace

std::size_t EncodedJournalEntrySize(const JournalEntry& entry) {
    std::size_t size = 4 + 8 + 8 + 4 + entry.who.size() + 4 + entry.program.size() + 4 +
                       entry.address.size() + 4 + entry.summary.size() + 4;
    for (const JournalObject& object : entry.objects)
        size += 4 + object.kind.size() + 4 + object.name.size() + 4 + object.file.size() + 8 + 1 +
                4 + 4 + object.PackedBefore().size() + 4 + 4 + object.PackedAfter().size();
    return size;
}

void AppendJournalEntry(std::string& out, const JournalEntry& entry) {
    const std::size_t start = out.size();
    out.resize(start + EncodedJournalEntrySize(entry));
    EntryWriter writer(out.data() + start);
    writer.U32(kEntryVersion);
    writer.U64(entry.id);
    writer.U64(static_cast<uint64_t>(entry.time));
    writer.Text(entry.who);
    writer.Text(entry.program);
    writer.Text(entry.address);
    writer.Text(entry.summary);
    writer.U32(static_cast<uint32_t>(entry.objects.size()));
    for (const JournalObject& object : entry.objects) {
        writer.Text(object.kind);
        writer.Text(object.name);
        writer.Text(object.file);
        writer.U64(static_cast<uint64_t>(object.offset));
        writer.U8(static_cast<uint8_t>((object.existedBefore ? 1 : 0) |
                                       (object.existsAfter ? 2 : 0) |
                                       (object.createdFile ? 4 : 0)));
        writer.U32(object.PlainBeforeSize());
        writer.Text(object.PackedBefore());
        writer.U32(object.PlainAfterSize());
        writer.Text(object.PackedAfter());
    }
}

std::string EncodeJournalEntry(const JournalEntry& entry) {
    std::string out;
    AppendJournalEntry(out, entry);
    return out;
}

Status DecodeJournalEntry(std::string_view bytes, JournalEntry& entry) {
    Reader reader(bytes);
    uint32_t version = 0;
    uint64_t time = 0;
    uint32_t count = 0;
    if (!reader.U32(version) || version != kEntryVersion)
        return Status::Failure("journal entry of an unknown version");
    entry = JournalEntry();
    if (!reader.U64(entry.id) || !reader.U64(time) || !reader.Text(entry.who) ||
        !reader.Text(entry.program) || !reader.Text(entry.address) || !reader.Text(entry.summary) ||
        !reader.U32(count))
        return Status::Failure("journal entry cut short");
    entry.time = static_cast<int64_t>(time);
    // Every object takes at least 37 bytes: no count can promise more objects
    // than the bytes hold.
    if (count > bytes.size() / 37)
        return Status::Failure("journal entry names more objects than it holds");
    entry.objects.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        JournalObject object;
        uint64_t offset = 0;
        uint8_t flags = 0;
        uint32_t plainBefore = 0;
        uint32_t plainAfter = 0;
        std::string packedBefore;
        std::string packedAfter;
        if (!reader.Text(object.kind) || !reader.Text(object.name) || !reader.Text(object.file) ||
            !reader.U64(offset) || !reader.U8(flags) || !reader.U32(plainBefore) ||
            !reader.Text(packedBefore) || !reader.U32(plainAfter) || !reader.Text(packedAfter))
            return Status::Failure("journal entry cut short");
        object.offset = static_cast<int64_t>(offset);
        object.existedBefore = (flags & 1) != 0;
        object.existsAfter = (flags & 2) != 0;
        object.createdFile = (flags & 4) != 0;
        object.SetPacked(std::move(packedBefore), plainBefore, std::move(packedAfter), plainAfter);
        entry.objects.push_back(std::move(object));
    }
    if (!reader.AtEnd())
        return Status::Failure("journal entry followed by stray bytes");
    return Status::Ok();
}

} // namespace kestrova
