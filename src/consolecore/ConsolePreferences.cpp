/*
 * Loads and saves the 1656-byte preferences block, and implements the accessors that need more
 * than one field: the host history array, the check bytes stored inverted, and the translation
 * between the block and the window placement. LoadStored resets to the default block before
 * copying, and it and the constructor both end in ApplyLoadRules, so fresh and loaded blocks get
 * the same defaults. StoreWindowState writes exactly the fields that PlacementFromPreferences
 * reads on the next start.
 */
#include "consolecore/ConsolePreferences.h"

#include <algorithm>

namespace kestrova {

namespace P = PreferencesOffset;

namespace {

// Each host entry takes 32 characters plus one byte. Entry 3 therefore starts at 836 + 3 × 33 =
// 935, and the eight entries end at 836 + 264 = 1100, where EditorMaximized begins.
constexpr std::size_t HostHistoryEntryBytes = 33; // short string [32]

} // namespace

TConsolePreferences::TConsolePreferences() {
    SetConnectPort(DefaultConnectPort);
    ApplyLoadRules();
}

bool TConsolePreferences::LoadStored(std::string_view bytes) {
    Bytes().fill(0);
    // The port is set before the copy. A stored value shorter than 280 bytes keeps "32000", while
    // a longer one overwrites the port with whatever it held.
    SetConnectPort(DefaultConnectPort);
    // A value of exactly 1656 bytes is accepted.
    const bool fits = bytes.size() <= Size;
    if (fits)
        std::copy(bytes.begin(), bytes.end(), Data());
    ApplyLoadRules();
    return fits;
}

std::string TConsolePreferences::Stored() const {
    // Always all 1656 bytes, reserved ones included, however short the loaded value was.
    return std::string(reinterpret_cast<const char*>(Data()), Size);
}

void TConsolePreferences::ApplyLoadRules() {
    // Only zero is replaced. When it is, session monitoring is switched on as well; likewise a
    // zero show count also resets the search position.
    if (MonitorMaxHistory() == 0) {
        SetMonitorMaxHistory(DefaultMonitorMaxHistory);
        SetMonitorSessions(true);
    }
    if (SearchShowCount() == 0) {
        SetSearchShowCount(DefaultSearchShowCount);
        SetSearchPosition(0);
    }
}

std::string TConsolePreferences::ConnectHostHistory(int entry) const {
    if (entry < 0 || entry >= ConnectHostHistorySize)
        return {};
    return Text(P::ConnectHostHistory + static_cast<std::size_t>(entry) * HostHistoryEntryBytes,
                32);
}

void TConsolePreferences::SetConnectHostHistory(int entry, std::string_view host) {
    if (entry < 0 || entry >= ConnectHostHistorySize)
        return;
    SetText(P::ConnectHostHistory + static_cast<std::size_t>(entry) * HostHistoryEntryBytes, 32,
            host);
}

bool TConsolePreferences::MonitorSwitchChecked(int index) const {
    if (index < 0 || index >= MonitorSwitchCount)
        return false;
    // Stored inverted, so a zeroed block shows all three switches checked.
    return U8(P::MonitorSwitches + static_cast<std::size_t>(index)) == 0;
}

void TConsolePreferences::SetMonitorSwitchChecked(int index, bool checked) {
    if (index < 0 || index >= MonitorSwitchCount)
        return;
    SetU8(P::MonitorSwitches + static_cast<std::size_t>(index), checked ? 0 : 1);
}

bool TConsolePreferences::HistoryFilterChecked(HistoryFilter box) const {
    // No range check: the eight enum values map onto the eight bytes 441 to 448.
    return U8(P::HistoryFilterChecks + static_cast<std::size_t>(box)) == 0;
}

void TConsolePreferences::SetHistoryFilterChecked(HistoryFilter box, bool checked) {
    SetU8(P::HistoryFilterChecks + static_cast<std::size_t>(box), checked ? 0 : 1);
}

WindowPlacement PlacementFromPreferences(const TConsolePreferences& preferences) {
    WindowPlacement placement;
    // A zero height marks a block that was never saved: the placement keeps its defaults,
    // maximized and centred.
    if (preferences.WindowHeight() == 0) {
        // Never saved: the first start.
        placement.sectionIndex = 0;
        return placement;
    }
    if (preferences.WindowNotMaximized()) {
        placement.maximized = false;
        placement.centred = false;
        placement.left = preferences.WindowLeft();
        placement.top = preferences.WindowTop();
        placement.width = preferences.WindowWidth();
        placement.height = preferences.WindowHeight();
    } else {
        // Only the size is set: the window stays maximized and centred, and 550 x 480 is what it
        // restores to.
        placement.width = RestoredWindowWidth;
        placement.height = RestoredWindowHeight;
    }
    placement.applyTreeWidth = true;
    placement.treeWidth = preferences.TreeWidth();
    const int32_t section = preferences.SectionIndex();
    // A stored section such as 12 or -1 opens section 0.
    placement.sectionIndex = section >= 0 && section < SectionCount ? section : 0;
    return placement;
}

void StoreWindowState(TConsolePreferences& preferences, const WindowState& state) {
    preferences.SetI32(P::WindowLeft, state.left);
    preferences.SetI32(P::WindowTop, state.top);
    preferences.SetI32(P::WindowHeight, state.height);
    preferences.SetI32(P::WindowWidth, state.width);
    // Written inverted, to match the WindowNotMaximized that PlacementFromPreferences reads.
    preferences.SetBool(P::WindowNotMaximized, !state.maximized);
    preferences.SetI32(P::TreeWidth, state.treeWidth);
    preferences.SetI32(P::SectionIndex, state.sectionIndex);
}

} // namespace kestrova
