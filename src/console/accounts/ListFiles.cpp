#include "console/accounts/ListFiles.h"

#include "console/accounts/TEditForm.h"
#include "console/services/ConsoleServices.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "store/accounts/ListFileTable.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <QFile>
#include <QObject>
#include <memory>

namespace kestrova {

namespace {

// Example files are small texts; a larger one is not an example.
constexpr std::size_t MaxExampleBytes = std::size_t{1} << 20;

// The example of that name that comes with the console, for a program
// directory without an "examples" folder of its own.
std::optional<std::string> BuiltInExample(const std::string& exampleName) {
    if (exampleName.find_first_of("\\/") != std::string::npos)
        return std::nullopt;
    QFile file(QStringLiteral(":/examples/") + QString::fromLatin1(exampleName.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

TextEditorContext TextEditorsOf(ConsoleServices& services, QWidget* owner) {
    return {&services.CurrentInstallation(), &services.Files(), &services.Messages(),
            services.Memories(), owner ? owner : services.DialogOwner()};
}

TEditForm* OpenTextEditor(const TextEditorContext& context, const std::string& fileName,
                          const std::string& exampleName, bool hidden, bool deleteOnClose,
                          bool localOnly) {
    if (fileName.empty())
        return nullptr;
    const InstallPaths& paths = context.installation->Paths();
    const std::string path = ConfigRelativePath(paths, fileName);

    ConfigFileAccess* files = context.files;
    std::string displayName = path;
    // The files of this machine, for the editors that always edit them: the
    // editor's own, written as this window's administrator.
    std::unique_ptr<ConfigFileAccess> own;
    if (localOnly || !files->IsRemote()) {
        if (localOnly) {
            own = std::make_unique<LocalConfigFiles>(context.installation->Writes());
            files = own.get();
        }
        displayName = ToHostPath(path);
    } else {
        displayName = RemoteFileTitle(
            remote::EncodeRemotePath(path, remote::DirectoriesOf(*context.installation)));
    }

    std::optional<std::string> example;
    if (!exampleName.empty()) {
        // Examples come with the console: always this machine's program directory.
        example = ReadFileBytes(ExampleFilePath(paths, exampleName), MaxExampleBytes);
        if (!example)
            example = BuiltInExample(exampleName);
    }

    auto* editor = new TEditForm(*files, *context.notifier, context.preferences, context.parent);
    editor->SetLocalWrites(context.installation->Writes());
    if (own)
        editor->UseOwnFiles(std::move(own));
    // A window of its own beside the main window, closed with it.
    editor->setWindowFlag(Qt::Window);
    editor->SetDeleteOnClose(deleteOnClose);
    // A local save holds the installation's writer lock, as every other
    // writer of its files does.
    if (!files->IsRemote())
        editor->SetLockDirectory(paths.ConfigDir);
    editor->Open(path, displayName, example);
    if (!hidden)
        editor->show();
    return editor;
}

TEditForm* OpenListFile(const TextEditorContext& context, int tag) {
    const ListFileEntry* entry = FindListFile(tag);
    if (!entry)
        return nullptr;
    const std::optional<std::string> path = ListFilePath(context.installation->Paths(), *entry);
    if (!path)
        return nullptr;
    // The account and domain defaults are the console's own file.
    const bool localOnly = tag == 8;
    return OpenTextEditor(context, *path, std::string(entry->example), false, false, localOnly);
}

} // namespace kestrova
