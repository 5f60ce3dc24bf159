#pragma once
// Opening list files in the text editor: the file name resolved under the
// configuration directory, the example of its format from the program
// directory, the title of a remote file, and the global list files of the
// view buttons by their tag.

#include <string>

class QWidget;

namespace kestrova {

class ConsoleServices;
class Installation;
class Notifier;
class TConsolePreferences;
class TEditForm;
class ConfigFileAccess;

struct TextEditorContext {
    Installation* installation = nullptr;
    ConfigFileAccess* files = nullptr; // the administered installation's files
    Notifier* notifier = nullptr;
    TConsolePreferences* preferences = nullptr; // may be null: nothing is remembered
    QWidget* parent = nullptr;                  // the editor windows close with it
};

// The text editors of what the console administers, owned by `owner` (the
// console's dialog owner when null).
TextEditorContext TextEditorsOf(ConsoleServices& services, QWidget* owner = nullptr);

// Opens a new editor window on `fileName` (relative names are taken under
// the configuration directory) with the example `exampleName` (a name without
// "\" from the program directory's "examples" folder). `localOnly` edits a
// file of this machine even in remote mode. Nothing for an empty name.
TEditForm* OpenTextEditor(const TextEditorContext& context, const std::string& fileName,
                          const std::string& exampleName, bool hidden = false,
                          bool deleteOnClose = false, bool localOnly = false);

// The view buttons of the global lists: opens the file of the tag (see
// store/accounts/ListFileTable.h). Nothing for a tag whose file belongs to an account
// or to a dialog.
TEditForm* OpenListFile(const TextEditorContext& context, int tag);

} // namespace kestrova
