#pragma once
// A field whose value a save refused: brought into view (its tab and its
// collapsed group), given the focus, marked until it is next edited, and
// named in the status line with what is wrong.

#include <QString>

class QWidget;

namespace kestrova {

// The property a marked field carries (true while marked).
inline constexpr char kFieldFaultProperty[] = "fieldFault";

// Opens the tabs and groups the field sits in, gives it the focus and, for a
// line edit, selects its text.
void RevealField(QWidget* field);

// RevealField, then marks the field (kFieldFaultProperty and a red frame)
// until its text or state next changes, and shows `why` in the status line
// of the window.
void MarkFieldAtFault(QWidget* field, const QString& why);
// The mark and the status line without moving the focus or the selection:
// for a key refused while the field is being typed in.
void MarkField(QWidget* field, const QString& why);

} // namespace kestrova
