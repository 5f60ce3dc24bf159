/*
 * Moves the list window's edit mode on each press of "&Add" or "&Edit", and derives from that mode
 * which controls are enabled.
 */
#include "policy/rules/ListEditState.h"

namespace kestrova::policy {

ListEditState::Press ListEditState::PressAdd() {
    // While a row is being changed "&Add" is ignored, and "&Edit" is ignored while adding.
    switch (mode_) {
    case Mode::Browsing:
        mode_ = Mode::Adding;
        return Press::Start;
    case Mode::Adding:
        mode_ = Mode::Browsing;
        return Press::Commit;
    case Mode::Changing:
        break;
    }
    return Press::Ignored;
}

ListEditState::Press ListEditState::PressEdit(bool rowSelected) {
    switch (mode_) {
    case Mode::Browsing:
        if (!rowSelected)
            return Press::Ignored;
        mode_ = Mode::Changing;
        return Press::Start;
    case Mode::Changing:
        mode_ = Mode::Browsing;
        return Press::Commit;
    case Mode::Adding:
        break;
    }
    return Press::Ignored;
}

ListEditState::Enabling ListEditState::Buttons(std::size_t rowCount, bool locked) const {
    Enabling e;
    // A locked window gets every control off, whatever the mode.
    if (locked)
        return e;
    switch (mode_) {
    // With no rows, browsing enables only "&Add". While editing, only the committing button and
    // the edited item's controls are on.
    case Mode::Browsing:
        e.add = true;
        e.edit = rowCount > 0;
        e.remove = rowCount > 0;
        e.others = rowCount > 0;
        break;
    case Mode::Adding:
        e.add = true;
        e.properties = true;
        break;
    case Mode::Changing:
        e.edit = true;
        e.properties = true;
        break;
    }
    return e;
}

} // namespace kestrova::policy
