/*
 * Builds the control-to-field tables of the settings dialogs that the header declares. Each table
 * is written as rows of control name, settings field name and conversion. Table resolves every
 * field name through SettingsRecordField into a record field with offset, width, capacity and
 * limits, so a name the settings field table lacks throws std::logic_error when its table is first
 * built. Each binding getter keeps its table in a function-local static built on the first call
 * and returns a span over it, so the spans stay valid for the program's life.
 */
#include "consolecore/SettingsDialogBindings.h"

#include "store/settings/SettingsFields.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {

namespace {

using C = Conversion;

// One line of a table as written in this file: the control's name, the name of the settings field
// it shows, and how the value is converted.
struct Row {
    std::string_view control;
    std::string_view field;
    Conversion conversion;
};

// Resolves the rows in the order written and keeps that order in the result, which is the order
// the binder walks them.
std::vector<RecordBinding> Table(std::initializer_list<Row> rows) {
    std::vector<RecordBinding> table;
    for (const Row& r : rows) {
        RecordBinding b;
        // A Carried row gets an empty control name whatever was written, so no control is bound to
        // it, while its field is still listed.
        b.control = r.conversion == C::Carried ? std::string_view() : r.control;
        // Throws for an unknown name. Since every caller keeps its table in a function-local
        // static, a throw leaves that static uninitialised and the next call builds it again.
        b.field = SettingsRecordField(r.field);
        b.conversion = r.conversion;
        table.push_back(b);
    }
    return table;
}

} // namespace

// Looks the name up with FindSettingsField and maps its FieldType onto the binder's FieldWidth one
// for one, carrying offset, capacity, minimum and maximum across. Block is the one type that is
// mapped differently.
RecordField SettingsRecordField(std::string_view name) {
    const SettingsField* f = FindSettingsField(name);
    if (!f)
        throw std::logic_error("no settings field " + std::string(name));
    FieldWidth width = FieldWidth::Byte;
    switch (f->type) {
    case FieldType::Byte:
        width = FieldWidth::Byte;
        break;
    case FieldType::Bool:
        width = FieldWidth::Bool;
        break;
    case FieldType::Word:
        width = FieldWidth::Word;
        break;
    case FieldType::Int32:
        width = FieldWidth::Int32;
        break;
    case FieldType::Text:
        width = FieldWidth::Text;
        break;
    case FieldType::Block:
        // Carried whole: seen as a text whose capacity covers the block
        // after its first byte.
        width = FieldWidth::Text;
        // Example: a block of capacity 64 becomes a Text field of capacity 63 at the block's
        // offset, with minimum and maximum both 0.
        return RecordField{f->name, f->offset, width, f->capacity - 1, 0, 0};
    }
    return RecordField{f->name, f->offset, width, f->capacity, f->minimum, f->maximum};
}

// Eighteen names, each serving as both the control's name and the settings field's name. The array
// is static, so the returned span never dangles.
std::span<const std::string_view> ServiceFormNumberEdits() {
    static constexpr std::string_view kEdits[] = {"MaxHopEdit",
                                                  "MaxRecEdit",
                                                  "MaxBadEdit",
                                                  "MaxConnections",
                                                  "SMTPOut",
                                                  "POP3Out",
                                                  "SMTPIn",
                                                  "POP3In",
                                                  "IMIn",
                                                  "ControlIn",
                                                  "BackLog",
                                                  "OutgoingPacketEdit",
                                                  "IncomingPacketEdit",
                                                  "ResponseDelayEdit",
                                                  "DNSTimeout",
                                                  "SessTimeOut",
                                                  "UndeliverableAfter",
                                                  "UndeliverableWarningEdit"};
    return kEdits;
}

std::span<const RecordBinding> ServiceFormBindings() {
    // Built once, on the first call. The number edits come first, in ServiceFormNumberEdits order,
    // each through a one-row Table so it gets the same field lookup and throw as every other row.
    // The check boxes and text edits follow in the order written.
    static const std::vector<RecordBinding> table = [] {
        std::vector<RecordBinding> t;
        for (const std::string_view edit : ServiceFormNumberEdits())
            t.push_back(Table({{edit, edit, C::Number}}).front());
        for (const RecordBinding& b : Table({
                 {"DNSCache", "DNSCache", C::Check},
                 {"UseBindIP", "UseBindIP", C::Check},
                 {"BindIP", "BindIP", C::Text},
                 {"ReportAliasEdit", "ReportAliasEdit", C::Text},
                 {"ReportNameEdit", "ReportNameEdit", C::Text},
                 {"UndelInfoAdmin", "UndelInfoAdmin", C::Check},
                 {"BadMailAddrEdit", "BadMailAddrEdit", C::Text},
                 {"SSLBugFix", "SSLBugFix", C::Check},
                 {"SMTPLFDotLF", "SMTPLFDotLF", C::Check},
                 {"MXReconnect", "MXReconnect", C::Check},
                 {"ChangePassProt", "ChangePassProt", C::Check},
                 {"TimeServerProt", "TimeServerProt", C::Check},
                 {"ExternalDelivery", "ExternalDelivery", C::Check},
                 {"ServiceIDEdit", "ServiceIDEdit", C::Text},
                 {"NoRetryQueue", "NoRetryQueue", C::Check},
             }))
            t.push_back(b);
        return t;
    }();
    return table;
}

std::span<const RecordBinding> OtherOptionsFormBindings() {
    static const std::vector<RecordBinding> table = Table({
        {"EmailLogin", "EmailLogin", C::Check},
        {"ConvertAuth", "ConvertAuth", C::Check},
        {"ClockSync", "ClockSync", C::Check},
        {"SMTPTray", "SMTPTray", C::Check},
        {"POP3Tray", "POP3Tray", C::Check},
        {"ControlTray", "ControlTray", C::Check},
        {"IMTray", "IMTray", C::Check},
        {"SMTPAutoStart", "SMTPAutoStart", C::Check},
        {"POP3AutoStart", "POP3AutoStart", C::Check},
        {"ControlAutoStart", "ControlAutoStart", C::Check},
        {"IMAutoStart", "IMAutoStart", C::Check},
    });
    return table;
}

std::span<const RecordBinding> DirectoriesFormBindings() {
    // Here each control name differs from its field name. A row only needs its field name to be
    // one that FindSettingsField knows.
    static const std::vector<RecordBinding> table = Table({
        {"TempPathEdit", "temporary-directory", C::Text},
        {"MailPathEdit", "mail-directory", C::Text},
        {"LogPathEdit", "logs-directory", C::Text},
    });
    return table;
}

std::span<const RecordBinding> FirewallFormBindings() {
    static const std::vector<RecordBinding> table = Table({
        {"SMTPFireIP", "SMTPFireIP", C::Text},
        {"GrantSMTP", "GrantSMTP", C::Check},
        {"POP3IPFire", "POP3IPFire", C::Text},
        {"GrantPOP3", "GrantPOP3", C::Check},
        {"ControlIPFire", "ControlIPFire", C::Text},
        {"GrantControl", "GrantControl", C::Check},
    });
    return table;
}

std::span<const RecordBinding> AutoArchiveFormBindings() {
    static const std::vector<RecordBinding> table = Table({
        {"ArchivePath", "archive-directory", C::Text},
        {"Outgoing", "Outgoing", C::Check},
    });
    return table;
}

std::span<const RecordBinding> OtherConnFormBindings() {
    // The three Carried rows are written with an empty control, which Table would blank anyway.
    // Their fields are still resolved, so a wrong field name there throws too.
    static const std::vector<RecordBinding> table = Table({
        {"MaxOutgoing", "MaxOutgoing", C::Number},
        {"MinOlder", "MinOlder", C::Number},
        {"MessageHeader", "MessageHeader", C::Check},
        {"LogNameEd", "LogNameEd", C::Text},
        {"PasswordEd", "PasswordEd", C::Text},
        // The dial-up entry's name, the idle time and the schedule: the
        // dialog's own conversions.
        {"", "ConnectionList", C::Carried},
        {"", "disconnect-time", C::Carried},
        {"", "dial-up-schedule", C::Carried},
    });
    return table;
}

std::span<const RecordBinding> ODBCFormBindings() {
    static const std::vector<RecordBinding> table = Table({
        {"ConnectionEdit", "log-database-connection-string", C::Text},
    });
    return table;
}

} // namespace kestrova
