/*
 * Holds the tables of test subjects and operators, and converts a message test between its prefix
 * form, its row text and the content filter's codes. Each lookup by row clamps an out-of-range
 * subject or function to row 0. A bad row therefore reads as Header or Contains String rather than
 * past the end of a table. ReadMessageTest reads back the prefix WriteMessageTest writes: letter,
 * "$", "#", "!", then the operator character.
 */
#include "policy/rules/MessageTest.h"

#include "policy/content/ContentFilterTables.h"
#include "support/Strings.h"

namespace kestrova::policy {

const std::array<TestSubject, kTestSubjectCount>& TestSubjects() {
    static const std::array<TestSubject, kTestSubjectCount> subjects = {{
        {'\0', 11, "Header"},
        {'S', 10, "Sender"},
        {'R', 9, "Recipient"},
        {'I', 15, "IP Address"},
        {'Y', 12, "Any Header"},
        {'A', 8, "Attachment"},
        {'B', 6, "Body"},
        {'P', 19, "rDNS (PTR)"},
    }};
    return subjects;
}

const std::array<TestOperator, kTestOperatorCount>& TestOperators() {
    // The content operators' rows: 0 list of strings (8/9), 2 RegEx (10/11),
    // 3 starts (2/6), 4 ends (3/7), 5 is (0/1), 6 from file (12/13).
    static const std::array<TestOperator, kTestOperatorCount> operators = {{
        {'~', 0, "Contains String (Separate with semi-colon)", "Contains String"},
        {'^', 2, "RegEx (Regular Expression)", "RegEx Matches"},
        {'{', 3, "Starts With String", "Starts With String"},
        {'}', 4, "Ends With String", "Ends With String"},
        {'=', 5, "Is String", "Is String"},
        {'&', 6, "Contains String From File", "File Contains String"},
    }};
    return operators;
}

uint8_t MessageTest::SubjectCode() const {
    return TestSubjects()[subject < kTestSubjectCount ? subject : 0].code;
}

uint8_t MessageTest::OperatorCode() const {
    const auto& op =
        ContentOperators()[TestOperators()[function < kTestOperatorCount ? function : 0]
                               .contentOperator];
    // The operator's row picks its content operator's row, and `negated` chooses between that
    // row's two codes.
    return negated ? op.negatedCode : op.plainCode;
}

namespace {

std::optional<std::size_t> OperatorOfCharacter(char c) {
    const auto& operators = TestOperators();
    for (std::size_t i = 0; i < operators.size(); ++i)
        if (operators[i].character == c)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> SubjectOfLetter(char c) {
    // Header's letter is '\0' in the table, so 'H' is mapped here and the loop starts at row 1.
    if (c == 'H')
        return 0;
    const auto& subjects = TestSubjects();
    for (std::size_t i = 1; i < subjects.size(); ++i)
        if (subjects[i].letter == c)
            return i;
    return std::nullopt;
}

} // namespace

bool IsTestPrefixCharacter(char c) {
    return c == '!' || c == '#' || c == '$' || OperatorOfCharacter(c).has_value();
}

std::string WriteMessageTest(const MessageTest& test) {
    std::string line;
    const auto& subject = TestSubjects()[test.subject < kTestSubjectCount ? test.subject : 0];
    if (subject.letter != '\0')
        line += subject.letter;
    if (test.caseSensitive)
        line += '$';
    if (test.parseXml)
        line += '#';
    if (test.negated)
        line += '!';
    // Example: Sender, case-sensitive, negated, Contains String and "viagra" give "S$!~viagra".
    line += TestOperators()[test.function < kTestOperatorCount ? test.function : 0].character;
    line += test.text;
    return line;
}

MessageTest ReadMessageTest(std::string_view text) {
    MessageTest test;
    // Five characters cover the longest prefix written: a letter, the three options and the
    // operator.
    const std::size_t scan = std::min<std::size_t>(5, text.size());
    for (std::size_t i = 0; i < scan; ++i) {
        const char c = text[i];
        if (const auto op = OperatorOfCharacter(c)) {
            test.function = *op;
            // The first operator ends the scan, so "S$!~viagra" reads as Sender, case-sensitive,
            // negated, Contains String, "viagra".
            test.text = Trim(text.substr(i + 1));
            return test;
        }
        // A character that is no letter, option or operator is passed over, and a later subject
        // letter replaces an earlier one.
        if (const auto subject = SubjectOfLetter(c))
            test.subject = *subject;
        else if (c == '$')
            test.caseSensitive = true;
        else if (c == '#')
            test.parseXml = true;
        else if (c == '!')
            test.negated = true;
    }
    // No operator: a hand-written line; its whole text is the string.
    MessageTest whole;
    // A fresh test is used, so any subject or option seen in the scan is dropped and the result is
    // Header / Contains String with the whole trimmed text.
    whole.text = Trim(text);
    return whole;
}

std::string DescribeMessageTest(const MessageTest& test) {
    std::string text(TestSubjects()[test.subject < kTestSubjectCount ? test.subject : 0].name);
    text += ' ';
    text += TestOperators()[test.function < kTestOperatorCount ? test.function : 0].display;
    if (test.negated)
        text += " NOT";
    return text;
}

std::optional<std::size_t> SubjectOfCode(uint8_t code) {
    const auto& subjects = TestSubjects();
    // The first row with the code wins.
    for (std::size_t i = 0; i < subjects.size(); ++i)
        if (subjects[i].code == code)
            return i;
    return std::nullopt;
}

} // namespace kestrova::policy
