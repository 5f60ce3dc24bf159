#pragma once
// "tags.dat" in the configuration directory: the global header and footer
// files and the directions of mail they are added to. Five text lines: the
// header file, the footer file, two lines the console does not show and
// writes back unchanged, and the direction flags as a decimal number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view HeaderFooterTagsFileName = "tags.dat";

// The direction bits of line 5.
namespace TagDirection {
constexpr int LocalToLocal = 1;
constexpr int LocalToRemote = 2;
constexpr int RemoteToLocal = 4;
constexpr int RemoteToRemote = 8;
} // namespace TagDirection

// The flags of an installation that has no "tags.dat" yet: Local To Remote
// and Remote To Remote.
constexpr int MissingTagsFlags = TagDirection::LocalToRemote | TagDirection::RemoteToRemote;

// The longest text kept of lines 3 and 4.
constexpr std::size_t KeptTagLineCapacity = 255;

struct HeaderFooterTags {
    std::string header;
    std::string footer;
    std::string line3;
    std::string line4;
    int flags = 0;
    friend bool operator==(const HeaderFooterTags&, const HeaderFooterTags&) = default;
};

// The file's contents; nothing when the file does not exist (the flags are
// then MissingTagsFlags). Lines end at every LF and at every byte 255, and
// each is trimmed and cleaned of comments. An empty file has flags 0.
HeaderFooterTags ParseHeaderFooterTags(std::optional<std::string_view> bytes);

// The five lines, each ended by CR LF.
std::string FormatHeaderFooterTags(const HeaderFooterTags& tags);

} // namespace kestrova
