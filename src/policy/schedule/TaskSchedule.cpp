/*
 * Converts task list lines to and from TaskLine, and message descriptions to and from TaskMessage,
 * and reads and writes the whole task file as a ScheduleListText. Parse and FromDescription pick
 * fields by index and trim them, and Format and Description join them with the same separators.
 * Check refuses values whose separators would shift the fields on the next Parse.
 */
#include "policy/schedule/TaskSchedule.h"

#include "policy/schedule/TaskBase64.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/InstallPaths.h"
#include "support/Strings.h"

namespace kestrova {

namespace {

std::string Field(std::string_view text, int index, char separator) {
    return Trim(GetField(text, index, separator, true));
}

Status Refuse(std::string_view field, std::string_view what) {
    return Status::Failure(std::string(field) + " must not hold " + std::string(what) +
                           ": the task list separates its fields with it.");
}

} // namespace

TaskMessage TaskMessage::FromDescription(std::string_view description) {
    TaskMessage m;
    // Blank text gives a default message, with empty fields and bodyIsFile false.
    if (Trim(description).empty())
        return m;
    m.sender = TaskBase64Decode(Field(description, 0, '|'));
    m.recipient = TaskBase64Decode(Field(description, 1, '|'));
    m.subject = TaskBase64Decode(Field(description, 2, '|'));
    // Only exactly "1" marks a message file; any other value reads as text.
    m.bodyIsFile = Field(description, 3, '|') == "1";
    m.body = TaskBase64Decode(Field(description, 4, '|'));
    return m;
}

std::string TaskMessage::Description() const {
    return TaskBase64Encode(sender) + "|" + TaskBase64Encode(recipient) + "|" +
           TaskBase64Encode(subject) + "|" + (bodyIsFile ? "1" : "0") + "|" +
           TaskBase64Encode(body);
}

TaskLine TaskLine::Parse(std::string_view line) {
    TaskLine task;
    // The program and parameters share field 0 of the comma list, split by "|".
    const std::string head = Field(line, 0, ',');
    task.program = Field(head, 0, '|');
    task.parameters = Field(head, 1, '|');
    // The schedule is decoded to at most one block's bytes, and FromLeadingBytes takes the block
    // from them.
    task.schedule =
        TScheduleBlock::FromLeadingBytes(TaskBase64Decode(Field(line, 1, ','), ScheduleBlockBytes));
    task.sendMessage = Field(line, 2, ',') == "1";
    // The message stays in its stored Base64 form; FromDescription decodes it when it is needed.
    task.message = Field(line, 3, ',');
    return task;
}

std::string TaskLine::Format() const {
    return program + "|" + parameters + "," + TaskBase64Encode(schedule.ToBytes()) + "," +
           (sendMessage ? "1" : "0") + "," + message;
}

Status TaskLine::Check() const {
    for (const auto& [name, value] :
         {std::pair<std::string_view, const std::string*>{"The application", &program},
          {"The parameters", &parameters}}) {
        if (value->find(',') != std::string::npos)
            return Refuse(name, "\",\"");
        if (value->find('|') != std::string::npos)
            return Refuse(name, "\"|\"");
        if (HoldsLineBreak(*value))
            return Refuse(name, "a line break");
    }
    // The message description itself holds "|" between its own fields, so for it only "," and line
    // breaks are refused.
    if (HoldsLineBreak(message) || message.find(',') != std::string::npos)
        return Refuse("The message", "\",\" or a line break");
    return Status::Ok();
}

StoreResult<ScheduleListText> ReadTaskSchedule(ConfigFileAccess& files, const InstallPaths& paths) {
    auto bytes = files.ReadWholeFile(paths.ConfigFile(TaskScheduleFileName));
    if (!bytes)
        return bytes.status();
    // The file's bytes are taken as the list text; a failed read's status is passed back
    // unchanged.
    return ScheduleListText(*bytes);
}

Status WriteTaskSchedule(ConfigFileAccess& files, const InstallPaths& paths,
                         const ScheduleListText& list) {
    return files.WriteWholeFile(paths.ConfigFile(TaskScheduleFileName), list.Text());
}

} // namespace kestrova
