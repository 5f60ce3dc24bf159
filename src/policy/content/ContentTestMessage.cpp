/*
 * Parses a raw message into the fields of ContentTestMessage. Parse splits the header block from
 * the body. WalkPart then reads each MIME part's Content-Type, Content-Disposition and
 * Content-Transfer-Encoding, recursing into multipart bodies, to collect charsets, attachment
 * names and the readable text. Only after that are the top-level header values decoded in place.
 * Header lookups compare field names without regard to ASCII case.
 */
#include "policy/content/ContentTestMessage.h"

#include "policy/content/MimeText.h"

#include <algorithm>
#include <cctype>

namespace kestrova::policy {

namespace {

// MIME nesting deeper than this is not followed (a hostile message could nest
// without end).
constexpr int kMaxDepth = 16;

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces, tabs, CR and LF from both ends; a string of only those characters gives an empty
// string.
std::string Trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Splits a header block from its body at the first empty line (CR LF or a
// bare LF); unfolds continuation lines.
void SplitHeaders(std::string_view text, std::vector<std::pair<std::string, std::string>>& headers,
                  std::string& body) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line with no LF still counts as a line, so a message with no empty line leaves
        // `body` as the caller passed it.
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t next = last ? text.size() : end + 1;
        // The first empty line ends the header block; everything after its line break, blank lines
        // included, becomes the body.
        if (line.empty()) {
            body = std::string(text.substr(next));
            return;
        }
        // A line starting with a space or tab is trimmed and appended to the previous field after
        // one space. Such a line before any field is dropped, as is any other line without a
        // colon.
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().second += " " + Trim(line);
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
        at = next;
    }
}

// The value of a parameter ("name=value" or name="value") of a header value.
std::string Parameter(std::string_view value, std::string_view name) {
    const std::string lower = Lower(value);
    std::size_t at = 0;
    // Searches the lower-cased copy but reads the value from the original, which works because
    // Lower keeps the length. A hit counts only at the start or after ';', space or tab, and only
    // when '=' follows after optional spaces.
    while ((at = lower.find(Lower(name), at)) != std::string::npos) {
        const bool boundary =
            at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        std::size_t after = at + name.size();
        while (after < lower.size() && lower[after] == ' ')
            ++after;
        if (!boundary || after >= lower.size() || lower[after] != '=') {
            at += name.size();
            continue;
        }
        ++after;
        while (after < value.size() && value[after] == ' ')
            ++after;
        // A quoted value runs to the next quote, with no backslash escapes, or to the end if
        // unclosed; a bare value runs to the next ';', space or tab. Example: `multipart/mixed;
        // boundary="b1"` gives b1.
        if (after < value.size() && value[after] == '"') {
            const std::size_t close = value.find('"', after + 1);
            return std::string(value.substr(after + 1, close == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : close - after - 1));
        }
        const std::size_t end = value.find_first_of("; \t", after);
        return std::string(value.substr(after, end == std::string_view::npos ? end : end - after));
    }
    return {};
}

// An absent field and an empty one both give an empty string.
std::string First(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view name) {
    for (const auto& [field, value] : headers)
        if (SameText(field, name))
            return value;
    return {};
}

// The headers are as they stand in the message (the values of parameters
// are read raw, then decoded).
void WalkPart(const std::vector<std::pair<std::string, std::string>>& headers,
              std::string_view body, ContentTestMessage& message, int depth) {
    const std::string type = First(headers, "Content-Type");
    const std::string disposition = First(headers, "Content-Disposition");
    const std::string charset = HeaderParameter(type, "charset");
    if (!charset.empty())
        message.charsets.push_back(charset);
    // The filename from Content-Disposition wins over the name from Content-Type. Either one marks
    // the part as an attachment, whatever the disposition says.
    std::string name = HeaderParameter(disposition, "filename");
    if (name.empty())
        name = HeaderParameter(type, "name");
    if (!name.empty())
        message.attachmentNames.push_back(name);
    const bool attachment = !name.empty() || Lower(disposition).starts_with("attachment");
    if (attachment)
        message.hasAttachment = true;
    // The boundary is read with Parameter, not HeaderParameter, so it is taken as written with no
    // charset or continuation decoding.
    const std::string boundary = Parameter(type, "boundary");
    const bool multipart = Lower(type).starts_with("multipart/");
    // Text a reader shows: a part that is text (or has no type) and no
    // attachment.
    if (!multipart && !attachment && (type.empty() || Lower(type).starts_with("text/"))) {
        // Successive text parts are joined with CR LF, each decoded by its own transfer encoding
        // and charset.
        if (!message.text.empty())
            message.text += "\r\n";
        message.text += DecodeBody(body, First(headers, "Content-Transfer-Encoding"), charset);
    }
    // Only a multipart part with a boundary is split; a part reached at kMaxDepth is not split
    // further.
    if (!multipart || boundary.empty() || depth >= kMaxDepth)
        return;
    const std::string marker = "--" + boundary;
    // Text before the first marker is skipped. A marker followed by "--" closes the walk.
    // Otherwise the rest of the marker line is skipped, and the part runs to the next marker or to
    // the end of the body.
    std::size_t at = body.find(marker);
    while (at != std::string_view::npos) {
        std::size_t start = at + marker.size();
        if (body.substr(start, 2) == "--")
            return;
        const std::size_t lineEnd = body.find('\n', start);
        if (lineEnd == std::string_view::npos)
            return;
        start = lineEnd + 1;
        const std::size_t next = body.find(marker, start);
        const std::string_view part = body.substr(
            start, next == std::string_view::npos ? std::string_view::npos : next - start);
        std::vector<std::pair<std::string, std::string>> partHeaders;
        std::string partBody;
        // Each part is split like a message and walked one level deeper, adding to the same
        // message.
        SplitHeaders(part, partHeaders, partBody);
        WalkPart(partHeaders, partBody, message, depth + 1);
        at = next;
    }
}

} // namespace

std::vector<std::string> ContentTestMessage::HeaderValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : headers)
        if (SameText(field, name))
            values.push_back(value);
    return values;
}

std::vector<std::string> ContentTestMessage::Addresses(std::string_view name) const {
    std::vector<std::string> addresses;
    for (const std::string& value : HeaderValues(name)) {
        // Each comma-separated item: the text in <...>, else the item itself.
        std::size_t at = 0;
        // `at <= value.size()` lets the item after the last comma, or the whole value when there
        // is none, be read. Items without '@' are dropped. Example: "Ann <a@b>, c@d, list" gives
        // a@b and c@d.
        while (at <= value.size()) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string::npos)
                comma = value.size();
            std::string item = value.substr(at, comma - at);
            const std::size_t open = item.find('<');
            // The '>' is searched from the '<', so a stray '>' before it does not cut the item; a
            // '<' with no later '>' leaves the item whole.
            const std::size_t close = item.find('>', open == std::string::npos ? 0 : open);
            if (open != std::string::npos && close != std::string::npos)
                item = item.substr(open + 1, close - open - 1);
            item = Trim(item);
            if (item.find('@') != std::string::npos)
                addresses.push_back(item);
            at = comma + 1;
        }
    }
    return addresses;
}

ContentTestMessage ContentTestMessage::Parse(std::string_view raw) {
    ContentTestMessage message;
    message.raw = std::string(raw);
    SplitHeaders(raw, message.headers, message.body);
    // WalkPart reads the header values before decoding, so parameters are parsed from the text as
    // written, since HeaderParameter decodes on its own. The decoding afterwards changes only
    // `headers`, which HeaderValues and Addresses read.
    WalkPart(message.headers, message.body, message, 0);
    for (auto& [name, value] : message.headers)
        value = DecodeHeaderValue(value);
    return message;
}

} // namespace kestrova::policy
