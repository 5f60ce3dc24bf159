#pragma once
// The browse/edit protocol of the list windows (antispam filter, IMAP rules,
// shared folders, external scanners, catalog items, scheduled tasks, watched
// servers): the first press of "&Add" or "&Edit" starts an edit, the second
// commits it; clicking another row abandons it; OK commits a pending edit
// first.

#include <cstddef>

namespace kestrova::policy {

class ListEditState {
public:
    enum class Mode { Browsing, Adding, Changing };
    // What a press of "&Add" or "&Edit" means now.
    enum class Press { Start, Commit, Ignored };

    Mode mode() const { return mode_; }
    bool Editing() const { return mode_ != Mode::Browsing; }

    // "&Add": starts adding while browsing, commits while adding.
    Press PressAdd();
    // "&Edit": starts changing the selected row while browsing, commits while
    // changing; without a selected row it does nothing.
    Press PressEdit(bool rowSelected);
    // After a commit, or when the pending change is abandoned.
    void Browse() { mode_ = Mode::Browsing; }

    struct Enabling {
        bool add = false;
        bool edit = false;
        bool remove = false;
        bool properties = false; // the controls of the edited item
        bool others = false;     // up, down, "&Edit File...", and the like
    };
    // `locked`: the window holds its list as stored for now (a data package's
    // items, an inactive watchdog), so nothing of the protocol is enabled.
    Enabling Buttons(std::size_t rowCount, bool locked = false) const;

private:
    Mode mode_ = Mode::Browsing;
};

} // namespace kestrova::policy
