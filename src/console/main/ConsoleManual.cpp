/*
 * Finds where the console's HTML manual lives and which page F1 opens. The KESTROVA_MANUAL_DIR
 * variable overrides the "help" directory beside the program, and ManualPage maps a section or
 * editor to a page file inside it.
 */
#include "console/main/ConsoleManual.h"

#include "console/widgets/ConsoleText.h"
#include "consolecore/ConsoleSections.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrova {

QString ManualDirectory() {
    const QString other = qEnvironmentVariable("KESTROVA_MANUAL_DIR");
    if (!other.isEmpty())
        return other;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help"));
}

QString ManualPage(int section, ManualTopic topic) {
    // The editor topics count only for section 0. Any other section with an editor topic gets its
    // section page, and an out-of-range section gets "index.html".
    if (section == 0 && topic == ManualTopic::DomainEditor)
        return QStringLiteral("domain-editor.html");
    if (section == 0 && topic == ManualTopic::AccountEditor)
        return QStringLiteral("account-editor.html");
    if (section < 0 || section >= SectionCount)
        return QStringLiteral("index.html");
    // The pages are named as the sections' images are.
    return FromLatin1(SectionAt(section).fileName) + QStringLiteral(".html");
}

} // namespace kestrova
