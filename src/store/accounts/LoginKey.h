#pragma once
// The account a log-in text names, as the log-in itself reads it: blanks
// around it trimmed, "%" and "/" read as "@" when the settings say so, the
// domain in the table's spelling, case ignored. Two texts that the log-in
// treats as the same account give the same key ("  Boss  " and "boss"), so
// whatever counts attempts per account cannot be walked around by spelling.

#include <string>
#include <string_view>

namespace kestrova {

class Installation;

// The key of the account `login` names (lower case "local" or
// "local@domain"); empty when the log-in names nothing.
std::string LoginAccountKey(Installation& installation, std::string_view login);

} // namespace kestrova
