#pragma once
// The text form of account record fields, for the command-line tool, the
// console's bindings and tests: numbers in decimal (Booleans as the stored
// byte), dates as the stored number of days, texts as the stored Latin-1
// bytes, flag groups as their bytes separated by "," ("1,0,1,1,1"), blocks as
// hexadecimal digits.

#include "store/accounts/AccountFields.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "support/Status.h"

#include <string>
#include <string_view>

namespace kestrova {

std::string AccountFieldValueText(const TAccountRecord& record, const AccountField& field);
std::string AccountFieldValueText(const TRemoteAccountRecord& record, const AccountField& field);

// Checks `text` against the field (type, range, capacity) and stores it. On
// failure the record is unchanged and the message names the field and says
// what was wrong. A date takes a number of days or a calendar date
// "yyyy/mm/dd" (also "yyyy-mm-dd"); an empty date stores 0 (none).
Status SetAccountFieldFromText(TAccountRecord& record, const AccountField& field,
                               std::string_view text);
Status SetAccountFieldFromText(TRemoteAccountRecord& record, const AccountField& field,
                               std::string_view text);

} // namespace kestrova
