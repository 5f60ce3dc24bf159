#pragma once
// The console's own preferences: one packed block of 1656 bytes kept whole as
// the binary value "Settings" of the console's key. It holds the window
// placement and the last-used values of several dialogs. Bytes no accessor
// names (the reserved ones) are written back as they were read.

#include "support/ByteRecord.h"

#include <string>
#include <string_view>

namespace kestrova {

constexpr std::size_t ConsolePreferencesSize = 1656;

namespace PreferencesOffset {
enum : uint32_t {
    WindowLeft = 0,
    WindowTop = 4,
    WindowHeight = 8, // 0: the block was never saved
    WindowWidth = 12,
    TreeWidth = 16,
    SectionIndex = 20,
    ConnectUser = 24,        // short string [127]
    ConnectHost = 152,       // short string [127]
    ConnectPort = 280,       // short string [127]
    Reserved408 = 408,       // 8 bytes
    MonitorGraphType = 416,  // index into "Minute", "Hour", "Day"
    MonitorSwitches = 420,   // 3 bytes, 0 when checked
    SearchShowCount = 424,   // ShowUsersEdit
    SearchPosition = 428,    // PositionUsersEdit
    MonitorSessions = 432,   // bool
    MonitorMaxHistory = 436, // MaxHistory
    Reserved440 = 440,
    HistoryFilterChecks = 441, // 8 bytes, 0 when checked
    HistoryFilterIP = 449,     // short string [127]
    HistoryFilterValue = 577,  // short string [127]
    HistoryFilterLength = 705, // short string [63]
    HistoryFilterAmount = 769, // short string [63]
    Reserved833 = 833,
    AccountDeleteOption = 834,    // bool
    MonitorControlSwitch = 835,   // 0 when checked
    ConnectHostHistory = 836,     // 8 short strings [32], most recent first
    EditorMaximized = 1100,       // bool
    EditorExampleHeight = 1104,   // 0: the design height
    WindowNotMaximized = 1108,    // bool
    SearchAccountText = 1110,     // short string [127]
    SearchDomainText = 1238,      // short string [127]
    LastLoginName = 1366,         // short string [31]
    MonitorDomainHistory = 1398,  // short string [127], entries each followed by ";"
    MonitorAccountHistory = 1526, // short string [127], same form
    Reserved1654 = 1654,          // 2 bytes
};
} // namespace PreferencesOffset

// The check boxes of the session history filter, in the block's order.
enum class HistoryFilter : uint8_t { Success, Warning, Error, SMTP, POP3, IMAP, Server, Client };

constexpr int ConnectHostHistorySize = 8;
constexpr int MonitorSwitchCount = 3;
constexpr int32_t DefaultSearchShowCount = 1000;
constexpr int32_t DefaultMonitorMaxHistory = 1000;
constexpr std::string_view DefaultConnectPort = "32000";

class TConsolePreferences : public ByteRecord<ConsolePreferencesSize> {
public:
    // The block a missing registry value stands for: zeroed, with the connect
    // port "32000" and the load rules applied.
    TConsolePreferences();

    // Reads a stored value over the zeroed block (with the default port): a
    // shorter value keeps the zeroed tail. A value longer than the block is
    // from an unknown writer and is not read: false, the block stays zeroed.
    // The load rules are applied in both cases.
    bool LoadStored(std::string_view bytes);

    // The bytes to store.
    std::string Stored() const;

    // Rules of every load: a history length of 0 becomes 1000 with session
    // monitoring on; an account search count of 0 becomes 1000 from position 0.
    void ApplyLoadRules();

    // --- window ---
    int32_t WindowLeft() const { return I32(PreferencesOffset::WindowLeft); }
    int32_t WindowTop() const { return I32(PreferencesOffset::WindowTop); }
    int32_t WindowHeight() const { return I32(PreferencesOffset::WindowHeight); }
    int32_t WindowWidth() const { return I32(PreferencesOffset::WindowWidth); }
    int32_t TreeWidth() const { return I32(PreferencesOffset::TreeWidth); }
    int32_t SectionIndex() const { return I32(PreferencesOffset::SectionIndex); }
    bool WindowNotMaximized() const { return Bool(PreferencesOffset::WindowNotMaximized); }

    // --- connect dialog ---
    std::string ConnectUser() const { return Text(PreferencesOffset::ConnectUser, 127); }
    void SetConnectUser(std::string_view v) { SetText(PreferencesOffset::ConnectUser, 127, v); }
    std::string ConnectHost() const { return Text(PreferencesOffset::ConnectHost, 127); }
    void SetConnectHost(std::string_view v) { SetText(PreferencesOffset::ConnectHost, 127, v); }
    std::string ConnectPort() const { return Text(PreferencesOffset::ConnectPort, 127); }
    void SetConnectPort(std::string_view v) { SetText(PreferencesOffset::ConnectPort, 127, v); }
    // Entry 0 to 7 of the host history; out of range gives "".
    std::string ConnectHostHistory(int entry) const;
    void SetConnectHostHistory(int entry, std::string_view host);

    // --- Server Monitor ---
    int32_t MonitorGraphType() const { return I32(PreferencesOffset::MonitorGraphType); }
    void SetMonitorGraphType(int32_t v) { SetI32(PreferencesOffset::MonitorGraphType, v); }
    // Switch 0 to 2; stored inverted (0 when checked).
    bool MonitorSwitchChecked(int index) const;
    void SetMonitorSwitchChecked(int index, bool checked);
    bool MonitorControlChecked() const { return U8(PreferencesOffset::MonitorControlSwitch) == 0; }
    void SetMonitorControlChecked(bool c) {
        SetU8(PreferencesOffset::MonitorControlSwitch, c ? 0 : 1);
    }
    bool MonitorSessions() const { return Bool(PreferencesOffset::MonitorSessions); }
    void SetMonitorSessions(bool v) { SetBool(PreferencesOffset::MonitorSessions, v); }
    int32_t MonitorMaxHistory() const { return I32(PreferencesOffset::MonitorMaxHistory); }
    void SetMonitorMaxHistory(int32_t v) { SetI32(PreferencesOffset::MonitorMaxHistory, v); }
    std::string MonitorDomainHistory() const {
        return Text(PreferencesOffset::MonitorDomainHistory, 127);
    }
    void SetMonitorDomainHistory(std::string_view v) {
        SetText(PreferencesOffset::MonitorDomainHistory, 127, v);
    }
    std::string MonitorAccountHistory() const {
        return Text(PreferencesOffset::MonitorAccountHistory, 127);
    }
    void SetMonitorAccountHistory(std::string_view v) {
        SetText(PreferencesOffset::MonitorAccountHistory, 127, v);
    }

    // --- session history filter ---
    bool HistoryFilterChecked(HistoryFilter box) const; // stored inverted
    void SetHistoryFilterChecked(HistoryFilter box, bool checked);
    std::string HistoryFilterIP() const { return Text(PreferencesOffset::HistoryFilterIP, 127); }
    void SetHistoryFilterIP(std::string_view v) {
        SetText(PreferencesOffset::HistoryFilterIP, 127, v);
    }
    std::string HistoryFilterValue() const {
        return Text(PreferencesOffset::HistoryFilterValue, 127);
    }
    void SetHistoryFilterValue(std::string_view v) {
        SetText(PreferencesOffset::HistoryFilterValue, 127, v);
    }
    std::string HistoryFilterLength() const {
        return Text(PreferencesOffset::HistoryFilterLength, 63);
    }
    void SetHistoryFilterLength(std::string_view v) {
        SetText(PreferencesOffset::HistoryFilterLength, 63, v);
    }
    std::string HistoryFilterAmount() const {
        return Text(PreferencesOffset::HistoryFilterAmount, 63);
    }
    void SetHistoryFilterAmount(std::string_view v) {
        SetText(PreferencesOffset::HistoryFilterAmount, 63, v);
    }

    // --- account search ---
    int32_t SearchShowCount() const { return I32(PreferencesOffset::SearchShowCount); }
    void SetSearchShowCount(int32_t v) { SetI32(PreferencesOffset::SearchShowCount, v); }
    int32_t SearchPosition() const { return I32(PreferencesOffset::SearchPosition); }
    void SetSearchPosition(int32_t v) { SetI32(PreferencesOffset::SearchPosition, v); }
    std::string SearchAccountText() const {
        return Text(PreferencesOffset::SearchAccountText, 127);
    }
    void SetSearchAccountText(std::string_view v) {
        SetText(PreferencesOffset::SearchAccountText, 127, v);
    }
    std::string SearchDomainText() const { return Text(PreferencesOffset::SearchDomainText, 127); }
    void SetSearchDomainText(std::string_view v) {
        SetText(PreferencesOffset::SearchDomainText, 127, v);
    }

    // --- other dialogs ---
    bool AccountDeleteOption() const { return Bool(PreferencesOffset::AccountDeleteOption); }
    void SetAccountDeleteOption(bool v) { SetBool(PreferencesOffset::AccountDeleteOption, v); }
    bool EditorMaximized() const { return Bool(PreferencesOffset::EditorMaximized); }
    void SetEditorMaximized(bool v) { SetBool(PreferencesOffset::EditorMaximized, v); }
    int32_t EditorExampleHeight() const { return I32(PreferencesOffset::EditorExampleHeight); }
    void SetEditorExampleHeight(int32_t v) { SetI32(PreferencesOffset::EditorExampleHeight, v); }
    std::string LastLoginName() const { return Text(PreferencesOffset::LastLoginName, 31); }
    void SetLastLoginName(std::string_view v) { SetText(PreferencesOffset::LastLoginName, 31, v); }
};
static_assert(TConsolePreferences::Size == 1656);

constexpr int SectionCount = 9;

// Where the main window opens, decided from the block.
struct WindowPlacement {
    bool maximized = true;
    bool centred = true; // position the window in the middle of the screen
    int32_t left = 0;    // used when not centred
    int32_t top = 0;
    int32_t width = 0; // 0: the window's design size
    int32_t height = 0;
    bool applyTreeWidth = false;
    int32_t treeWidth = 0;
    int sectionIndex = 0; // 0 to 8
};

// Restored size of a window that was maximized at the last exit.
constexpr int32_t RestoredWindowWidth = 550;
constexpr int32_t RestoredWindowHeight = 480;

// A block that was never saved (height 0) opens maximized and centred on
// section 0. A window that was not maximized reopens at its saved rectangle;
// one that was maximized reopens maximized, centred, with a restored size of
// 550 x 480. A saved section index outside 0 to 8 opens section 0.
WindowPlacement PlacementFromPreferences(const TConsolePreferences& preferences);

// What the window holds at exit.
struct WindowState {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool maximized = false;
    int32_t treeWidth = 0;
    int sectionIndex = 0;
};

// Stores the window's rectangle, whether it was not maximized, the tree width
// and the section into the block.
void StoreWindowState(TConsolePreferences& preferences, const WindowState& state);

} // namespace kestrova
