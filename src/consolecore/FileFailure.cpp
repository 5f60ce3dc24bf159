/*
 * Turns a failed file access into at most one error notice, tested in a fixed order: a write
 * refused because the file changed wins, then a local failure, then a remote one.
 */
#include "consolecore/FileFailure.h"

#include "consolecore/SettingsSession.h"
#include "store/files/ConfigFileAccess.h"
#include "store/files/FileVersions.h"
#include "support/Notifier.h"

namespace kestrova {

void ReportFileFailure(Notifier& notifier, const ConfigFileAccess& files) {
    if (files.LastWriteRefused()) {
        notifier.Message(NoticeKind::Error, FileChangedMessage);
        return;
    }
    if (!files.IsRemote()) {
        notifier.Message(NoticeKind::Error, SessionText::FileError);
        return;
    }
    if (files.LinkDown())
        return;
    notifier.Message(NoticeKind::Error, SessionText::RemoteError);
}

void ReportWriteFailure(Notifier& notifier, const ConfigFileAccess& files,
                        std::string_view otherwise) {
    if (files.LastWriteRefused()) {
        notifier.Message(NoticeKind::Error, FileChangedMessage);
        return;
    }
    // Unlike ReportFileFailure, a local failure or a down link also shows `otherwise` here.
    notifier.Message(NoticeKind::Error, otherwise);
}

} // namespace kestrova
