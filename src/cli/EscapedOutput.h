#pragma once
// What kestrova-admin prints as text passes through here on its way to the
// terminal. Account fields, file names and answers of a server are data
// that someone else may have written: an escape sequence among them would
// otherwise be obeyed by the terminal (retitle it, move the cursor over
// earlier lines, fake a prompt). Control characters are shown instead as
// "\x1b": every byte below 0x20 except line feed, tab and the carriage
// return of a CR LF line end (a lone one is escaped: it would let later
// text overwrite the line), DEL, the C1
// controls U+0080..U+009F (as UTF-8), and bytes that are no part of valid
// UTF-8. Everything else, including the output of JSON (whose strings
// escape their own control characters), goes through unchanged.
//
// Data formats meant to be read back (the CSV of account export) are written
// to the real standard output instead.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace kestrova::cli {

class EscapingStreamBuf final : public std::streambuf {
public:
    explicit EscapingStreamBuf(std::streambuf* target) : target_(target) {}
    ~EscapingStreamBuf() override;
    EscapingStreamBuf(const EscapingStreamBuf&) = delete;
    EscapingStreamBuf& operator=(const EscapingStreamBuf&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    void Put(unsigned char c);
    void EscapeByte(unsigned char c);
    void FlushPartial(); // an unfinished UTF-8 sequence, escaped
    void FlushCarriageReturn(); // a CR that no LF followed, escaped

    std::streambuf* target_;
    std::string out_;        // escaped bytes not yet handed on
    unsigned char partial_[4] = {};
    std::size_t have_ = 0;   // bytes of the current UTF-8 sequence
    std::size_t need_ = 0;   // its total length
    bool carriageReturn_ = false; // a CR waits to see whether LF follows
};

// The same escaping for one text (tests, single messages).
std::string EscapeControlCharacters(const std::string& text);

} // namespace kestrova::cli
