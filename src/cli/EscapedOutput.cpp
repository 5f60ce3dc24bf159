/*
 * Escapes control characters on their way to another stream buffer. Every byte goes through Put,
 * whether it arrives singly through overflow or as a run through xsputn. Put appends to `out_`
 * either the byte itself or its "\xNN" form, or holds it back: in `partial_` as part of an
 * unfinished UTF-8 sequence, or in `carriageReturn_` as a CR waiting for LF. sync hands `out_` to
 * the target once it reaches 4096 bytes, or when flushed. The destructor escapes whatever is still
 * held before its last sync.
 */
#include "cli/EscapedOutput.h"

#include <cstdio>
#include <sstream>

namespace kestrova::cli {

// At most one of the two is pending, because Put settles a held CR before starting a sequence and
// ends a sequence before holding a CR. Either order of these calls therefore works.
EscapingStreamBuf::~EscapingStreamBuf() {
    FlushCarriageReturn();
    FlushPartial();
    sync();
}

// Two lowercase hex digits, so 0x1B becomes "\x1b". Four characters plus the terminating NUL fit
// in the buffer.
void EscapingStreamBuf::EscapeByte(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", c);
    out_ += text;
}

void EscapingStreamBuf::FlushPartial() {
    for (std::size_t i = 0; i < have_; ++i)
        EscapeByte(partial_[i]);
    have_ = 0;
    need_ = 0;
}

void EscapingStreamBuf::FlushCarriageReturn() {
    if (carriageReturn_)
        EscapeByte('\r');
    carriageReturn_ = false;
}

// For example, C3 A9 passes unchanged as one character, C2 9B becomes "\x9b", and E2 followed by
// "A" becomes "\xe2A". Lead bytes C0, C1 and F5–FF, and continuation bytes with no lead, are
// escaped one by one.
void EscapingStreamBuf::Put(unsigned char c) {
    if (carriageReturn_) {
        carriageReturn_ = false;
        if (c == '\n') {
            out_ += "\r\n";
            return;
        }
        EscapeByte('\r');
    }
    if (have_ > 0) {
        if (c >= 0x80 && c <= 0xBF) {
            partial_[have_++] = c;
            if (have_ < need_)
                return;
            // U+0080..U+009F, the C1 controls, as "\x9b" (the code point).
            if (partial_[0] == 0xC2 && partial_[1] <= 0x9F)
                EscapeByte(partial_[1]);
            else
                out_.append(reinterpret_cast<const char*>(partial_), have_);
            have_ = 0;
            need_ = 0;
            return;
        }
        // Cut short: what came so far was no character.
        FlushPartial();
    }
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
        out_ += static_cast<char>(c);
    } else if (c == '\r') {
        carriageReturn_ = true;
    } else if (c >= 0xC2 && c <= 0xF4) {
        partial_[0] = c;
        have_ = 1;
        // A lead byte from C2 to DF starts a 2-byte sequence, E0 to EF a 3-byte one, and F0 to F4
        // a 4-byte one.
        need_ = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    } else {
        EscapeByte(c);
    }
}

EscapingStreamBuf::int_type EscapingStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    Put(static_cast<unsigned char>(traits_type::to_char_type(c)));
    // Output is buffered up to 4096 bytes. A failing target turns into eof for the stream.
    if (out_.size() >= 4096 && sync() != 0)
        return traits_type::eof();
    return c;
}

std::streamsize EscapingStreamBuf::xsputn(const char* data, std::streamsize size) {
    for (std::streamsize i = 0; i < size; ++i)
        Put(static_cast<unsigned char>(data[i]));
    if (out_.size() >= 4096 && sync() != 0)
        return 0;
    return size;
}

// Only `out_` is handed on. Bytes held in `partial_` or `carriageReturn_` stay back until their
// next byte or the destructor decides them.
int EscapingStreamBuf::sync() {
    // An unfinished character waits for its next bytes; the rest goes on.
    if (!out_.empty()) {
        const auto size = static_cast<std::streamsize>(out_.size());
        if (target_->sputn(out_.data(), size) != size)
            return -1;
        out_.clear();
    }
    return target_->pubsync();
}

std::string EscapeControlCharacters(const std::string& text) {
    std::ostringstream sink;
    {
        // The inner scope makes the destructor flush held bytes into `sink` before str() reads it,
        // so "a\rb" comes back as "a\x0db" and a trailing lone CR is not lost.
        EscapingStreamBuf escaping(sink.rdbuf());
        std::ostream out(&escaping);
        out << text;
    }
    return sink.str();
}

} // namespace kestrova::cli
