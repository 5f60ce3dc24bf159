#pragma once
// The last reply of a session whose administrator lost the right to it (the
// account was deleted, is no administrator any more, or its password was
// changed since the log-in): it answers the command the service refused, and
// the service closes the connection after it. Its status word is no status
// any command answers, and the second word makes it unmistakable, so a
// client tells it from every ordinary reply.

#include "remote/link/CommandTable.h"

#include <cstdint>
#include <string_view>

namespace kestrova::remote {

inline constexpr int32_t kRightsWithdrawnStatus = 0x4B52574E;
inline constexpr int32_t kRightsWithdrawnMark = 0x44524157;
inline constexpr std::size_t kRightsWithdrawnSize = 8;
inline constexpr std::string_view kRightsWithdrawnText = "your administrator rights were withdrawn";

inline LinkBuffer RightsWithdrawnNotice() {
    LinkBuffer notice(kRightsWithdrawnSize);
    notice.SetI32(0, kRightsWithdrawnStatus);
    notice.SetI32(4, kRightsWithdrawnMark);
    return notice;
}

inline bool IsRightsWithdrawnNotice(std::string_view plain) {
    if (plain.size() != kRightsWithdrawnSize)
        return false;
    const LinkBuffer reply(plain);
    return reply.I32(0) == kRightsWithdrawnStatus && reply.I32(4) == kRightsWithdrawnMark;
}

} // namespace kestrova::remote
