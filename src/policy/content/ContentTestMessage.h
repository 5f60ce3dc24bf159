#pragma once
// A message as the filter test bench looks at it, as a mail reader shows it:
// the header fields (unfolded, encoded words decoded), the body and its text
// decoded by transfer encoding and charset, and what the MIME structure says
// about attachments (their names decoded) and character sets. Decoded text is
// Latin-1, the filters' own; the raw bytes stay in `raw` and `body`.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::policy {

struct ContentTestMessage {
    std::string raw;
    // Name and unfolded value of each header field, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // as it stands in the message
    // What a reader shows of the body: a single part decoded, or the text
    // parts of a multipart message (not attachments), one after the other.
    std::string text;
    std::vector<std::string> attachmentNames;
    std::vector<std::string> charsets;
    bool hasAttachment = false;

    // The values of every header field of that name (any letter case).
    std::vector<std::string> HeaderValues(std::string_view name) const;
    // The addresses of the header fields' values ("Name <a@b>" gives a@b).
    std::vector<std::string> Addresses(std::string_view name) const;

    static ContentTestMessage Parse(std::string_view raw);
};

} // namespace kestrova::policy
