#pragma once
// The trash commands of the link (4152-4154) and their layouts. A status of 1
// carries the reason as a text (a 16-bit length and its bytes, as
// HistoryWire writes it) right after the reply's head.

#include "remote/link/CommandTable.h"

#include <cstddef>

namespace kestrova::remote {

inline constexpr LinkCommand TrashListCommand = LinkCommand::TrashList;
inline constexpr LinkCommand TrashRestoreCommand = LinkCommand::TrashRestore;
inline constexpr LinkCommand TrashPurgeCommand = LinkCommand::TrashPurge;

namespace layout {
namespace TrashList { // 4152: every item; each is its id, day and original
                      // path as texts, then its bytes and files (u64, low
                      // word first)
constexpr std::size_t Size = 8;
constexpr std::size_t ReplyCount = 4, ReplyItems = 8;
} // namespace TrashList
namespace TrashItem { // 4153 puts the item back, 4154 purges it
constexpr std::size_t Id = 4, Size = 260;
constexpr std::size_t ReplyHead = 4;
} // namespace TrashItem
} // namespace layout

} // namespace kestrova::remote
