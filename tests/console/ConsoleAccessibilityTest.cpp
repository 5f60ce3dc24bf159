// What a screen reader finds in the console: the accessibility tree of every
// section and editor page, walked through QAccessible, has no unnamed field
// or button, no button named by a symbol, no combo box named by its value,
// and group headers that are expandable buttons rather than check boxes.

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "consolecore/AccountTree.h"
#include "consolecore/ConsoleSections.h"
#include "store/accounts/AccountFile.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <set>

namespace kestrova {
namespace {

// The faults of the visible part of the accessibility tree below `root`.
void Walk(QAccessibleInterface* node, const QString& where, std::set<std::string>& faults,
          int depth = 0) {
    // Invisible nodes are skipped with their whole subtree, so controls on hidden pages and in
    // folded groups are never judged; the depth limit of 60 ends the walk if the tree nests
    // without end.
    if (!node || !node->isValid() || depth > 60 || node->state().invisible)
        return;
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name).trimmed();
    QObject* object = node->object();
    // An object without a name is reported by its class, e.g. "QLineEdit"; a node with no object
    // at all keeps an empty id.
    QString id = object ? object->objectName() : QString();
    if (object && id.isEmpty())
        id = QString::fromLatin1(object->metaObject()->className());
    // Each fault is one string such as `section 3: unnamed QLineEdit ""`; the set drops a fault
    // seen twice under the same `where` and keeps the report sorted.
    const auto fault = [&](const char* what) {
        faults.insert((where + QStringLiteral(": ") + QString::fromLatin1(what) +
                       QStringLiteral(" ") + id + QStringLiteral(" \"") + name +
                       QStringLiteral("\""))
                          .toStdString());
    };
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton: {
        // Only letters and digits count, so a name like "...", "+" or "X" is flagged as unnamed,
        // while "OK" (two) passes.
        int letters = 0;
        for (const QChar c : name)
            letters += c.isLetterOrNumber() ? 1 : 0;
        if (letters < 2)
            fault("unnamed");
        // A combo box with no accessible name of its own is read out by its current text; it is
        // flagged only when that text is non-empty and is the whole name.
        if (auto* combo = qobject_cast<QComboBox*>(object);
            combo && !combo->currentText().isEmpty() && name == combo->currentText() &&
            combo->accessibleName().isEmpty())
            fault("named by its value");
        // A header's id is its object name, so this matches the tool buttons named
        // "CollapsibleHeader" that expose a check-box role.
        if (id == QStringLiteral("CollapsibleHeader") && role == QAccessible::CheckBox)
            fault("group header as a check box");
        break;
    }
    default:
        break;
    }
    // The children of combo and spin boxes are not walked.
    if (role == QAccessible::ComboBox || role == QAccessible::SpinBox)
        return; // their parts (list, arrows) are theirs to name
    for (int i = 0; i < node->childCount(); ++i)
        Walk(node->child(i), where, faults, depth + 1);
}

class ConsoleAccessibilityTest : public test::ConsoleFixture {};

TEST_F(ConsoleAccessibilityTest, EverySectionAndEditorPageNamesItsControls) {
    {
        // One domain with its config directory is saved before Start, so the accounts tree has a
        // top-level node for the domain editor below.
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        ASSERT_TRUE(installation.Domains().AppendDomain("one.test"));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "config/one.test")));
        ASSERT_TRUE(SaveSettingsFile(installation));
    }
    auto window = Start();
    window->resize(1600, 1000);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    std::set<std::string> faults;
    const auto walk = [&](const QString& where) {
        Walk(QAccessible::queryAccessibleInterface(window.get()), where, faults);
    };
    // Unfolding every group first makes their controls visible, since the walk skips what is
    // invisible.
    window->Actions().Get(Command::ExpandAllPanels)->trigger();
    // Section 0 is left out here; it is the accounts section, whose editor pages are walked below.
    for (int s = 1; s < SectionCount; ++s) {
        window->ShowSection(s);
        walk(QStringLiteral("section %1").arg(s));
    }
    // A group header is an expandable button whose state follows the group.
    auto* header = window->findChild<QToolButton*>(QStringLiteral("CollapsibleHeader"));
    ASSERT_NE(header, nullptr);
    QAccessibleInterface* headerNode = QAccessible::queryAccessibleInterface(header);
    // The header must read as a plain button that can be expanded, with its expanded state equal
    // to its checked state and no checkable flag.
    EXPECT_EQ(headerNode->role(), QAccessible::Button);
    EXPECT_TRUE(headerNode->state().expandable);
    EXPECT_EQ(headerNode->state().expanded, header->isChecked());
    EXPECT_FALSE(headerNode->state().checkable);

    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    const auto pages = [&](QTabWidget* tabs, const QString& where) {
        ASSERT_NE(tabs, nullptr);
        for (int i = 0; i < tabs->count(); ++i) {
            // Hidden tabs are skipped; setting the current index makes the page visible so the
            // walk reaches it.
            if (!tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            walk(where + QStringLiteral(" ") + tabs->tabText(i));
        }
    };
    // Selecting the domain node shows the domain editor, whose pages are then walked one by one.
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    pages(accounts.DomainEditor()->PageControl(), QStringLiteral("domain editor"));
    for (const auto& [kind, listServer] :
         {std::pair{EditorKind::User, false}, std::pair{EditorKind::MailingList, false},
          std::pair{EditorKind::MailingList, true}, std::pair{EditorKind::Executable, false},
          std::pair{EditorKind::RemoteAccount, false}, std::pair{EditorKind::StaticRoute, false},
          std::pair{EditorKind::Notification, false}, std::pair{EditorKind::Catalog, false}}) {
        // The domain is selected again before each kind, so every new account is started from the
        // same node.
        accounts.SelectNode(accounts.Tree()->topLevelItem(0));
        accounts.NewUserItemClick(kind, listServer);
        pages(accounts.AccountEditor()->PageControl(),
              QStringLiteral("account editor %1").arg(kind));
    }
    // Faults are reported only after all walks, so a single run lists every one of them.
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
}

} // namespace
} // namespace kestrova
