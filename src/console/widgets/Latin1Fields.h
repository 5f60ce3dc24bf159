#pragma once
// The one conversion from a window's fields to the Latin-1 text of the files:
// a field holding a character Latin-1 cannot represent is refused, named with
// the character, marked and focused, and the window stays open. Nothing is
// replaced by "?", trimmed or emptied on the way.

#include <QString>
#include <initializer_list>
#include <string>

class QWidget;

namespace kestrova {

class Notifier;

// Checks the fields (line edits, plain-text edits, editable combo boxes) in
// order. The first one that cannot be stored is refused: with a notifier, a
// warning names it; the field is marked (its status tip says the same). True
// when every field can be stored.
[[nodiscard]] bool CheckLatin1Fields(std::initializer_list<QWidget*> fields,
                                     Notifier* notifier = nullptr);

// The Latin-1 bytes of a text that was checked. A character beyond Latin-1
// here is a fault of the caller: it becomes nothing rather than another one.
std::string Latin1Text(const QString& text);

} // namespace kestrova
