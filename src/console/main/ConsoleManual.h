#pragma once
// The console's manual: HTML pages made at build time from the project's
// documentation and installed in "help" beside the program. F1 opens the page
// of the section or editor shown.

#include <QString>

namespace kestrova {

// What is shown when F1 is pressed.
enum class ManualTopic { Section, DomainEditor, AccountEditor };

// The directory of the manual: "help" beside the program (the environment
// variable KESTROVA_MANUAL_DIR names another).
QString ManualDirectory();
// The page of a section (0 to 7) or of an editor of the Accounts section,
// e.g. "system.html" or "account-editor.html".
QString ManualPage(int section, ManualTopic topic);

} // namespace kestrova
