#pragma once
// Which control of the settings pages shows which field of the global
// settings record, and how the value is converted, written once as data: the
// console's pages build their controls from it, copy the record into them and
// back by walking it, and the tests walk it to check every binding. The
// conversions themselves live here too, so they are plain functions.

#include "store/settings/SettingsFields.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

enum class BindingKind : uint8_t {
    Text,       // line edit; storing cuts to the field's capacity
    Number,     // digits-only edit; an empty edit stores 0, the low bytes that fit are kept
    KiloBytes,  // digits-only edit showing bytes / 1024 (rounded down), storing kB x 1024
    Check,      // check box; an inverted field stores the negation
    LogCombo,   // combo box of the four log modes (items 1 and 2 swap against the stored value)
    Radio,      // radio button; selected stores `value`
    Connection, // radio button of the connection type (two fields, see ConnectionFields)
    Interval,   // edit with a "Minutes"/"Hours" combo over a number of seconds
};

struct SettingsPageBinding {
    std::string_view control; // object name of the control
    std::string_view field;   // `SettingsField::name`
    BindingKind kind = BindingKind::Text;
    int section = 0;          // console section index, 2 to 7
    std::string_view group;   // caption of the collapsible group
    std::string_view caption; // check box or radio text, or the edit's label ("" for none)
    int64_t value = 0;        // Radio: the stored value; Connection: the connection type
    bool marksChanged = true; // editing it enables Apply
};

// Every binding, in the order the pages show and store them.
std::span<const SettingsPageBinding> SettingsPageBindings();
const SettingsPageBinding* FindSettingsPageBinding(std::string_view control);
// The field of a binding (never null for the table's bindings).
const SettingsField& BoundField(const SettingsPageBinding& binding);

// Log modes: item 0..3 of the combo against the stored value 0, 2, 1, 3.
int LogModeItemOfStored(int64_t stored); // an unknown value selects no item (-1)
int64_t LogModeStoredOfItem(int item);   // no item stores 0

// The text of a number edit as a number: digits only (anything else is
// skipped), empty is 0; arithmetic wraps as the stored low bytes do.
int64_t NumberOfText(std::string_view text);

// The watchdog interval: seconds shown in minutes while below an hour, else
// in whole hours.
struct IntervalDisplay {
    int64_t number = 0;
    bool hours = false;
    friend bool operator==(const IntervalDisplay&, const IntervalDisplay&) = default;
};
IntervalDisplay IntervalOfSeconds(int64_t seconds);
int64_t SecondsOfInterval(const IntervalDisplay& display);

// Byte fields shown in kB: rounded down when shown, wrapping when stored.
int64_t KiloBytesOfBytes(int64_t bytes);
int64_t BytesOfKiloBytes(int64_t kiloBytes);

// The connection type: 0 network, 1 dial on demand router, 2 dial-up.
struct ConnectionFields {
    bool dialUp = false;       // offset 3900
    bool dialOnDemand = false; // offset 3629
};
ConnectionFields ConnectionFieldsOfType(int64_t type);
int64_t ConnectionTypeOfFields(const ConnectionFields& fields);

// Shown in an empty database connection string and stored with it.
constexpr std::string_view ConnectionStringPlaceholder = "DSN;username;password";

class TServerSettings;
// Before the pages show a record (a copy of it: the record itself keeps its
// bytes): an empty or blank database connection string and log database
// connection string become the placeholder.
void PrepareSettingsForPages(TServerSettings& settings);
// Whether `shown` is only the placeholder shown for the empty or blank
// connection string at `offset`: storing it would change bytes nobody
// changed, so the field keeps what it holds.
bool ShowsConnectionPlaceholder(const TServerSettings& settings, uint32_t offset,
                                std::string_view shown);

// "Restore Defaults" of a section: values for controls only, nothing is stored.
enum class DefaultKind : uint8_t { Check, Select, Text, Number, Item, SystemDnsServers };
struct SettingsPageDefault {
    int section = 0;
    std::string_view control;
    DefaultKind kind = DefaultKind::Check;
    int64_t number = 0; // Check: 0/1; Number: the value; Item: the combo item
    std::string_view text;
};
std::span<const SettingsPageDefault> SettingsPageDefaults();

} // namespace kestrova
