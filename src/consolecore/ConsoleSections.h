#pragma once
// The nine sections of the console's main window, written once as data: the
// left bar, the Sections menu, the title panel, the status bar hints and the
// screenshots all take them from here.

#include "consolecore/ConsolePreferences.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kestrova {

struct ConsoleSection {
    int index = 0;
    std::string_view caption;   // left bar, title panel, Sections menu
    std::string_view menuText;  // Sections menu item, with its mnemonic
    std::string_view panelName; // object name of the section's panel
    std::string_view fileName;  // screenshot file name without index and extension
    char shortcutLetter = 0;    // Ctrl+Shift+letter
    std::string_view hint;      // the panel's long hint for the status bar
};

// Sections by index: 0 "Accounts", 1 "Server Monitor", 2 "System",
// 3 "Professional", 4 "Options", 5 "Security", 6 "Delivery",
// 7 "Instant Messaging", 8 "Servers".
std::span<const ConsoleSection> ConsoleSectionTable();
const ConsoleSection& SectionAt(int index); // index is clamped to 0..8

// The section Ctrl+Tab (step +1) or Ctrl+Shift+Tab (step -1) moves to from
// `current`: the neighbour in that direction, wrapping from 8 to 0 and from 0
// to 8, skipping disabled sections; the search stops at section 0.
int NextSection(int current, int step, const std::array<bool, SectionCount>& enabled);

// A hint "#03NN" names left bar item NN (00 to 08): the section whose panel's
// hint the status bar shows. Nothing for any other hint.
std::optional<int> LeftBarHintSection(std::string_view hint);

// The hint the left bar item of a section carries: "#03" and the index.
std::string LeftBarHint(int index);

// "Restore Defaults" works on the settings sections 2 to 7 only.
constexpr bool RestoreDefaultsApplies(int index) {
    return index >= 2 && index <= 7;
}

} // namespace kestrova
