// The header edit text: rows of the non-blank lines, and commits that
// rewrite the text line by line.

#include "policy/content/ContentHeaderEdits.h"

#include <gtest/gtest.h>

namespace kestrova::policy {
namespace {

// Shown keeps the text as written and only ends it with CRLF. Rows drops blank lines, trims
// surrounding spaces, splits on LF as well as CRLF and turns the leading 0 or 1 into the flag.
TEST(ContentHeaderEdits, RowsAndCommits) {
    const std::string text = "0X-A: 1\r\n\r\n  1X-B  \n0X-C: <c@d>";
    EXPECT_EQ(ContentHeaderEdits::Shown(text), text + "\r\n");
    EXPECT_EQ(ContentHeaderEdits::Shown(""), "");
    EXPECT_EQ(ContentHeaderEdits::Rows(text),
              (std::vector<HeaderEdit>{{false, "X-A: 1"}, {true, "X-B"}, {false, "X-C: <c@d>"}}));
    // Each commit rewrites all rows as flag plus text, each ending in CRLF. Appending a blank row
    // and replacing at an index past the end only normalise the text, and Remove indexes count
    // rows, not raw lines.
    const struct {
        std::string result;
        std::string want;
    } cases[] = {
        {ContentHeaderEdits::Append(text, {true, "X-D"}),
         "0X-A: 1\r\n1X-B\r\n0X-C: <c@d>\r\n1X-D\r\n"},
        {ContentHeaderEdits::Append(text, {false, "  "}), "0X-A: 1\r\n1X-B\r\n0X-C: <c@d>\r\n"},
        {ContentHeaderEdits::Replace(text, 1, {false, "X-B: 2"}),
         "0X-A: 1\r\n0X-B: 2\r\n0X-C: <c@d>\r\n"},
        {ContentHeaderEdits::Replace(text, 7, {false, "X"}), "0X-A: 1\r\n1X-B\r\n0X-C: <c@d>\r\n"},
        {ContentHeaderEdits::Remove(text, 0), "1X-B\r\n0X-C: <c@d>\r\n"},
        {ContentHeaderEdits::Remove(
             ContentHeaderEdits::Remove(ContentHeaderEdits::Remove(text, 2), 1), 0),
         ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.want);
}

} // namespace
} // namespace kestrova::policy
