#include "consolecore/FileFailure.h"

#include "consolecore/SettingsSession.h"
#include "store/files/ConfigFileAccess.h"
#include "store/files/FileVersions.h"
#include "support/Notifier.h"

namespace kestrova {

void ReportFileFailure(Notifier& notifier, const remote::ConfigFileAccess& files) {
    if (files.LastWriteRefused()) {
        notifier.Message(NoticeKind::Error, remote::FileChangedMessage);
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

void ReportWriteFailure(Notifier& notifier, const remote::ConfigFileAccess& files,
                        std::string_view otherwise) {
    if (files.LastWriteRefused()) {
        notifier.Message(NoticeKind::Error, remote::FileChangedMessage);
        return;
    }
    notifier.Message(NoticeKind::Error, otherwise);
}

} // namespace kestrova
