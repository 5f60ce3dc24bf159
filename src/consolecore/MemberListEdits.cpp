/*
 * Keeps a member list's edits apart from the file they were made on. Load stores the bytes read,
 * while Add, Remove and Import record each change in order in edits_. shown_ is what the window
 * lists: the members read, with the edits replayed. ApplyTo replays the same edits on the file's
 * current bytes, so other lines, comments, line ends and members added meanwhile stay as they are.
 */
#include "consolecore/MemberListEdits.h"

#include "support/Strings.h"

#include <algorithm>
#include <deque>

namespace kestrova {

namespace {

// Both views point into the bytes that were split, so a Line is valid only while those bytes live.
struct Line {
    std::string_view text; // without its line end
    std::string_view end;  // "\r\n", "\n" or nothing (the last line)
};

// Cuts at each LF, and a CR just before it joins the end: "a\r\nb" gives {"a","\r\n"} and
// {"b",""}. Empty input gives no lines, and input ending in a line end gives no empty last line.
std::vector<Line> SplitLines(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back({bytes.substr(start), {}});
            break;
        }
        std::size_t textEnd = lf;
        if (textEnd > start && bytes[textEnd - 1] == '\r')
            --textEnd;
        lines.push_back({bytes.substr(start, textEnd - start),
                         bytes.substr(textEnd, lf + 1 - textEnd)});
        start = lf + 1;
    }
    return lines;
}

// The member a line names: its trimmed text, or nothing for a blank line or
// a comment.
std::string MemberOf(std::string_view text) {
    std::string member = Trim(text);
    if (member.empty() || member[0] == '#' || member.rfind("//", 0) == 0)
        return {};
    return member;
}

bool SameMember(std::string_view member, std::string_view address) {
    return SameText(MemberAddress(member), address);
}

} // namespace

std::string MemberAddress(std::string_view member) {
    std::string_view address = member.substr(0, member.find(';'));
    const std::size_t open = address.find('<');
    if (open != std::string_view::npos) {
        const std::size_t close = address.find('>', open);
        if (close != std::string_view::npos)
            address = address.substr(open + 1, close - open - 1);
    }
    return Trim(address);
}

Status CheckNewMember(std::string_view text) {
    const std::string member = Trim(text);
    if (member.empty())
        return Status::Failure("Type the member's address (name@domain).");
    for (const char c : member) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return Status::Failure("A member is one line of text without control characters.");
    }
    if (member[0] == '#' || member.rfind("//", 0) == 0)
        return Status::Failure("\"" + member + "\" would be read as a comment, not a member.");
    const std::string address = MemberAddress(member);
    const std::size_t at = address.find('@');
    const bool spaced = address.find_first_of(" \t") != std::string::npos;
    // Exactly one '@', with text on both sides and no blank: "a@b" passes, while "@b", "a@" and
    // "a@b@c" do not.
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string::npos || spaced)
        return Status::Failure("\"" + member + "\" is not an address (name@domain).");
    return Status::Ok();
}

void MemberListEdits::Load(std::string_view fileBytes) {
    read_.assign(fileBytes);
    edits_.clear();
    Reshow();
}

bool MemberListEdits::Contains(std::string_view address) const {
    return std::any_of(shown_.begin(), shown_.end(),
                       [&](const std::string& m) { return SameMember(m, address); });
}

Status MemberListEdits::Add(std::string_view text) {
    if (Status checked = CheckNewMember(text); !checked)
        return checked;
    const std::string member = Trim(text);
    if (Contains(MemberAddress(member)))
        return Status::Failure(MemberAddress(member) + " is a member already.");
    edits_.push_back({true, member});
    shown_.push_back(member);
    return Status::Ok();
}

bool MemberListEdits::Remove(std::size_t index) {
    if (index >= shown_.size())
        return false;
    // The removal is recorded by address, not by line, so replaying it drops every line naming
    // that address. Reshow then rebuilds shown_ from the bytes read.
    edits_.push_back({false, MemberAddress(shown_[index])});
    Reshow();
    return true;
}

MemberListEdits::ImportReport MemberListEdits::Import(std::string_view fileBytes) {
    ImportReport report;
    std::size_t number = 0;
    // number counts blank and comment lines too, so a refusal names the line as the file numbers
    // it.
    for (const Line& line : SplitLines(fileBytes)) {
        ++number;
        const std::string member = MemberOf(line.text);
        if (member.empty())
            continue;
        if (Status checked = CheckNewMember(member); !checked) {
            report.refused.push_back("line " + std::to_string(number) + ": " + checked.message());
            continue;
        }
        // Contains also sees members added by earlier lines of this import, so a repeat within the
        // file counts as alreadyMembers.
        if (Contains(MemberAddress(member))) {
            ++report.alreadyMembers;
            continue;
        }
        edits_.push_back({true, member});
        shown_.push_back(member);
        ++report.added;
    }
    return report;
}

void MemberListEdits::Reshow() {
    shown_.clear();
    for (const Line& line : SplitLines(read_)) {
        std::string member = MemberOf(line.text);
        if (!member.empty())
            shown_.push_back(std::move(member));
    }
    // Edits replay in order: a removal after an add of the same address hides it, and a later add
    // shows it again.
    for (const Edit& edit : edits_) {
        if (edit.add) {
            if (!Contains(MemberAddress(edit.member)))
                shown_.push_back(edit.member);
        } else {
            std::erase_if(shown_, [&](const std::string& m) { return SameMember(m, edit.member); });
        }
    }
}

std::string MemberListEdits::ApplyTo(std::string_view current) const {
    std::vector<Line> lines = SplitLines(current);
    // Lines hold views into these strings; a deque keeps its elements in place on push_back, where
    // a vector could move them and leave the views dangling.
    std::deque<std::string> appended; // owns the text of added lines; never moves it
    // The file's own line end for new lines; CR LF for a file that has none.
    std::string_view newEnd = "\r\n";
    // A CR LF anywhere makes new lines CR LF; only a file with LF but no CR LF gets LF.
    if (current.find("\r\n") == std::string_view::npos &&
        current.find('\n') != std::string_view::npos)
        newEnd = "\n";
    const auto isMember = [](const Line& line, std::string_view address) {
        const std::string member = MemberOf(line.text);
        return !member.empty() && SameMember(member, address);
    };
    for (const Edit& edit : edits_) {
        const std::string address = edit.add ? MemberAddress(edit.member) : edit.member;
        if (!edit.add) {
            std::erase_if(lines, [&](const Line& line) { return isMember(line, address); });
            continue;
        }
        // An address the current file already lists, perhaps added meanwhile by someone else, is
        // not appended twice.
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const Line& line) { return isMember(line, address); }))
            continue;
        appended.push_back(edit.member);
        lines.push_back({appended.back(), newEnd});
    }
    std::string out;
    out.reserve(current.size() + 64 * appended.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.append(lines[i].text);
        // A last line without its end gets one when a line follows it now.
        if (lines[i].end.empty() && i + 1 < lines.size())
            out.append(newEnd);
        else
            out.append(lines[i].end);
    }
    return out;
}

} // namespace kestrova
