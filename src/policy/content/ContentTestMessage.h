#pragma once
// A message as the filter test bench looks at it: the header fields
// (unfolded), the body, and what the MIME structure says about attachments
// and character sets. The text is taken as bytes; nothing is decoded.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::policy {

struct ContentTestMessage {
    std::string raw;
    // Name and unfolded value of each header field, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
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
