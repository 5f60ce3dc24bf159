#pragma once
// The members of a mailing list as its member list editor works on them: the
// list file's bytes, the members they name (one a line), and the additions
// and removals typed since the file was read. The edits are kept as edits, so
// that the save applies them to the file as it is then: a member the server
// added or removed meanwhile (a join, a leave, a dead address) stays as the
// server left it, and every line the editor was not asked to change keeps its
// bytes, its line end and its place.
//
// A line of the file is a member unless it is blank or a comment ("#" or "//"
// first). A member's address is the text up to its first ";" (the fields of a
// personalised list follow it), inside "<" ">" when it has them; two members
// are the same when their addresses are, ignoring case.

#include "support/Status.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The address of a member line (see above), as it is written.
std::string MemberAddress(std::string_view member);
// Why `text` cannot be added as a member, or Ok.
Status CheckNewMember(std::string_view text);

class MemberListEdits {
public:
    // Starts over from the list file's bytes, with no edits.
    void Load(std::string_view fileBytes);

    // The members as the editor shows them: the file's members as read, with
    // the edits applied, in file order and the additions last.
    const std::vector<std::string>& Members() const { return shown_; }
    std::size_t Count() const { return shown_.size(); }
    bool Contains(std::string_view address) const;
    bool HasEdits() const { return !edits_.empty(); }

    // Adds one member (trimmed); refused when it is no address or is already
    // a member.
    Status Add(std::string_view text);
    // Removes the member shown at `index`.
    bool Remove(std::size_t index);

    struct ImportReport {
        std::size_t added = 0;
        std::size_t alreadyMembers = 0;
        // "line N: why", for every line refused.
        std::vector<std::string> refused;
    };
    // Adds every member line of `fileBytes` (blank lines and comments are
    // skipped), as Add does each.
    ImportReport Import(std::string_view fileBytes);

    // `current` (the list file as it is now) with the edits applied: removed
    // members lose their line (every line of that address), added ones that
    // are not members by now are appended with the file's own line end.
    // Every other byte is kept.
    std::string ApplyTo(std::string_view current) const;

private:
    struct Edit {
        bool add = false;
        std::string member; // the line's text for an addition, the address for a removal
    };
    void Reshow();

    std::string read_;
    std::vector<Edit> edits_;
    std::vector<std::string> shown_;
};

} // namespace kestrova
