#include "consolecore/FileFailure.h"

#include "consolecore/SettingsSession.h"
#include "remote/client/ConfigFileAccess.h"
#include "support/Notifier.h"

namespace kestrova {

void ReportFileFailure(Notifier& notifier, const remote::ConfigFileAccess& files) {
    if (!files.IsRemote()) {
        notifier.Message(NoticeKind::Error, SessionText::FileError);
        return;
    }
    if (files.LinkDown())
        return;
    notifier.Message(NoticeKind::Error, SessionText::RemoteError);
}

} // namespace kestrova
