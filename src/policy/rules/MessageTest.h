#pragma once
// The message test shared by the antispam filter (filter.dat) and the IMAP
// rules (rules.dat): a subject letter, option characters and one operator
// character in front of the test string, as in S$!~viagra. Subject and
// operator codes are those of the content filter's conditions, so the server
// matches both kinds of rule with one matcher.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::policy {

// What a test looks at, in the order of the editors' "Item:" list (the IMAP
// editor offers the first seven).
struct TestSubject {
    char letter;           // '\0' for Header, which is written without a letter
    uint8_t code;          // the content filter's subject code
    std::string_view name; // the list entry and the row text
};
inline constexpr std::size_t kTestSubjectCount = 8;
inline constexpr std::size_t kImapTestSubjectCount = 7;
const std::array<TestSubject, kTestSubjectCount>& TestSubjects();

// The operators, in the order of the "Function:" list.
struct TestOperator {
    char character;
    std::size_t contentOperator; // its row in ContentOperators(), which holds the codes
    std::string_view entry;      // the "Function:" list entry
    std::string_view display;    // what a row shows
};
inline constexpr std::size_t kTestOperatorCount = 6;
const std::array<TestOperator, kTestOperatorCount>& TestOperators();

// A test as the editors show it.
struct MessageTest {
    std::size_t subject = 0;  // row of TestSubjects()
    std::size_t function = 0; // row of TestOperators()
    bool negated = false;     // "NOT"
    bool caseSensitive = false;
    bool parseXml = false; // offered only for Body, kept as read otherwise
    std::string text;

    // The content filter codes the server reads from the prefix.
    uint8_t SubjectCode() const;
    uint8_t OperatorCode() const;

    bool operator==(const MessageTest&) const = default;
};

// True for "!", "#", "$" and the operator characters: a line whose first four
// characters hold one of them is a function entry of the antispam filter.
bool IsTestPrefixCharacter(char c);

// Subject letter (none for Header), "$", "#", "!", the operator character and
// the string as typed.
std::string WriteMessageTest(const MessageTest& test);

// Reads a prefix and its string: up to five characters are scanned for a
// subject letter (H reads as Header), the options and an operator, which ends
// the scan; other characters are passed over. The string is the rest, trimmed.
// A text without an operator in its first five characters is taken whole as
// the string of a Header / Contains test, so nothing of it is lost.
MessageTest ReadMessageTest(std::string_view text);

// "Sender Contains String NOT": the subject's name, the operator's display
// text and " NOT" when negated.
std::string DescribeMessageTest(const MessageTest& test);

// The row of TestSubjects() with that content filter code (Header for 11).
std::optional<std::size_t> SubjectOfCode(uint8_t code);

} // namespace kestrova::policy
