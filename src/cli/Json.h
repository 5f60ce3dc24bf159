#pragma once
// Just enough JSON for the tool's --json output.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::cli {

// A JSON string literal (with its quotes) of UTF-8 text.
std::string JsonString(std::string_view utf8);

// The key under which JSON output gives a field: snake_case, whatever the
// field's own spelling ("MailboxLimit" -> "mailbox_limit", "SMTPPortEdit" ->
// "smtp_port_edit", "Logging_Path" -> "logging_path", "engine-mode" ->
// "engine_mode").
std::string JsonKey(std::string_view name);

// A value that files keep as text (ini values): a JSON number when it is a
// plain decimal integer, a JSON string otherwise.
std::string JsonNumberOrString(std::string_view utf8);

// A time as ISO 8601 in UTC with its offset: "2026-12-13T21:17:16Z".
std::string JsonTime(int64_t unixSeconds);

} // namespace kestrova::cli
