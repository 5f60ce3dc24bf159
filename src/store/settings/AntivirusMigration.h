#pragma once
// Settings written by older versions kept the antivirus action in the first
// external scanner record of scan.cfg instead of the settings record. After a
// load, a record whose action is still 0 takes it from there: remove
// attachments when the record's byte 509 is set, reject otherwise, and the
// scan-all-parts flag from its byte 508; without a readable record the action
// is reject.

namespace kestrova {

class Installation;

void MigrateAntivirusAction(Installation& installation);

} // namespace kestrova
