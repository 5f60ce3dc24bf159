// The domain editor's refused save points at the field at fault, and an edit
// that a broken link could not store stays in view; the text editor and the
// schedule windows tell a broken link only as the disconnection; the tree's
// pages and filter box work through the link. The link is to a real Control
// service on loopback, whose process is stopped mid-session.

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanelBox.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/FieldFault.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/SettingsSession.h"
#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <algorithm>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidgetItem>

namespace kestrova {
namespace {

class DomainEditorLinkTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
        WriteSettings([](TServerSettings& s) { s.SetHostName("local.example.test"); });
    }

    // File > Connect... to the Control service as the demo administrator.
    void Connect(TConfigForm& window) {
        const int port = daemon_.Port();
        test::ConnectAsDemoAdministrator(window, port);
        ASSERT_TRUE(window.RemoteMode());
    }

    // The service dies (before `act`, or during it when `act` stops it);
    // `act` meets the broken link. Only the disconnection is told, once the
    // window has gone back to the local installation.
    void BreakTheLinkDuring(TConfigForm& window, const std::function<void()>& act,
                            bool stopFirst = true) {
        notifier.Clear();
        if (stopFirst)
            daemon_.Stop();
        act();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.RemoteMode(); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
        EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
        EXPECT_EQ(notifier.Count(SessionText::FileError), 0u);
    }

    static void Type(QLineEdit* edit, const QString& text) {
        edit->setText(text);
        emit edit->textEdited(text);
    }

    test::ScratchDir scratch_;
    std::string served_;
    test::ControldProcess daemon_;
};

// The status line of a window as the field fault sets it.
class StatusTips : public QObject {
public:
    QStringList tips;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::StatusTip)
            tips << static_cast<QStatusTipEvent*>(event)->tip();
        return QObject::eventFilter(object, event);
    }
};

TEST_F(DomainEditorLinkTest, ARefusedDomainSaveMarksAndFocusesTheFieldAtFault) {
    auto window = Start();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ShowSection(0);
    StatusTips status;
    window->installEventFilter(&status);
    AccountsSection& accounts = window->Accounts();
    DomainPanel& panel = *accounts.DomainEditor();
    auto* admin = panel.findChild<QLineEdit*>(QStringLiteral("AdminForwardEdit"));
    ASSERT_NE(admin, nullptr);
    struct Case {
        const char* name;
        const char* adminAddress;
        QLineEdit* field;
        const char* status;
    };
    const Case cases[] = {
        {"sales/x.test", "admin@sales.test", panel.NameEdit(),
         "Domain name: the character \"/\" (position 6) is not allowed."},
        {"my domain.test", "admin@sales.test", panel.NameEdit(),
         "Domain name: the character \" \" (position 3) is not allowed."},
        {"", "admin@sales.test", panel.NameEdit(), "Domain name: it must be filled."},
        {"..", "admin@sales.test", panel.NameEdit(),
         "Domain name: \".\" and \"..\" are not allowed."},
        // The first domain of an installation is its primary domain.
        {"first.test", "", admin,
         "Administrator e-mail: the primary domain needs its administrator's address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        accounts.AddDomainItemClick();
        ASSERT_EQ(accounts.VisibleEditor(), &panel);
        Type(panel.NameEdit(), QString::fromLatin1(c.name));
        Type(admin, QString::fromLatin1(c.adminAddress));
        // Somewhere else first: the refusal brings the field back.
        panel.PageControl()->setCurrentIndex(1);
        notifier.Clear();
        EXPECT_FALSE(panel.SaveDomainButtonClick());
        ASSERT_EQ(notifier.Notices().size(), 1u);
        EXPECT_EQ(panel.PageControl()->currentIndex(), 0);
        EXPECT_TRUE(c.field->hasFocus());
        EXPECT_TRUE(c.field->property(kFieldFaultProperty).toBool());
        ASSERT_FALSE(status.tips.isEmpty());
        EXPECT_EQ(status.tips.back().toStdString(), c.status);
        EXPECT_TRUE(panel.Dirty());
        // Typing in it again takes the mark away.
        Type(c.field, c.field->text() + QStringLiteral("x"));
        EXPECT_FALSE(c.field->property(kFieldFaultProperty).toBool());
        panel.Discard();
    }
    // A name another domain has.
    accounts.AddDomainItemClick();
    Type(panel.NameEdit(), QStringLiteral("first.test"));
    Type(admin, QStringLiteral("admin@first.test"));
    ASSERT_TRUE(panel.SaveDomainButtonClick());
    accounts.AddDomainItemClick();
    Type(panel.NameEdit(), QStringLiteral("FIRST.test"));
    EXPECT_FALSE(panel.SaveDomainButtonClick());
    EXPECT_TRUE(panel.NameEdit()->hasFocus());
    EXPECT_EQ(status.tips.back().toStdString(),
              "Domain name: another domain already has this name.");
    window->removeEventFilter(&status);
}

TEST_F(DomainEditorLinkTest, ADomainEditTheBrokenLinkCouldNotStoreStaysMarkedAsNotSaved) {
    auto window = Start();
    window->show();
    Connect(*window);
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    accounts.SelectNode(tree.topLevelItem(1));
    DomainPanel& panel = *accounts.DomainEditor();
    ASSERT_EQ(accounts.VisibleEditor(), &panel);
    auto* description = panel.findChild<QLineEdit*>(QStringLiteral("DescriptionEdit"));
    ASSERT_NE(description, nullptr);
    Type(description, QStringLiteral("Typed while the link broke"));
    ASSERT_TRUE(panel.Dirty());

    BreakTheLinkDuring(*window, [&] { EXPECT_FALSE(panel.SaveDomainButtonClick()); });
    // The edit stays in view, marked, with nothing to save it to and no
    // question about pending changes.
    EXPECT_EQ(accounts.VisibleEditor(), &panel);
    EXPECT_TRUE(panel.ShowsHeldEdit());
    EXPECT_EQ(description->text(), QStringLiteral("Typed while the link broke"));
    EXPECT_EQ(panel.NameEdit()->text(), QStringLiteral("example.org"));
    auto* notSaved = panel.findChild<QLabel*>(QStringLiteral("NotSavedLabel"));
    ASSERT_NE(notSaved, nullptr);
    EXPECT_TRUE(notSaved->isVisible());
    EXPECT_TRUE(notSaved->text().startsWith(QStringLiteral("Not saved:")));
    EXPECT_FALSE(panel.SaveButton()->isEnabled());
    EXPECT_FALSE(panel.Dirty());
    // Typing into it offers no save into the local installation.
    Type(description, QStringLiteral("Still typing"));
    EXPECT_FALSE(panel.SaveButton()->isEnabled());
    EXPECT_FALSE(panel.SaveDomainButtonClick());
    EXPECT_FALSE(window->Session().PendingEdits());
    // Another domain opens as usual and the mark goes (the local installation
    // has none yet: a new one).
    accounts.AddDomainItemClick();
    EXPECT_FALSE(panel.ShowsHeldEdit());
    EXPECT_FALSE(notSaved->isVisible());
    EXPECT_EQ(notifier.Count(SessionText::PendingEdits), 0u);
}

TEST_F(DomainEditorLinkTest, TheTextEditorTellsABrokenLinkOnlyAsTheDisconnection) {
    auto window = Start();
    window->show();
    Connect(*window);
    window->ShowSection(0);
    window->Accounts().GroupsItemClick();
    QPointer<TEditForm> editor;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TEditForm*>(w))
            editor = form;
    }
    ASSERT_FALSE(editor.isNull());
    editor->SetText(QStringLiteral("Sales: ann@kestrova-demo.test\n"));
    ASSERT_TRUE(editor->Modified());
    BreakTheLinkDuring(*window, [&] { EXPECT_FALSE(editor->Save()); });
    // The text stays in the window, still marked as modified.
    ASSERT_FALSE(editor.isNull());
    EXPECT_TRUE(editor->Modified());
    EXPECT_EQ(editor->Text(), QStringLiteral("Sales: ann@kestrova-demo.test\n"));
    delete editor.data();
}

TEST_F(DomainEditorLinkTest, TheScheduleWindowsTellABrokenLinkOnlyAsTheDisconnection) {
    auto window = Start();
    window->show();
    Connect(*window);
    ScheduleButtons& schedules = window->Schedules();
    bool shown = false;
    // The link breaks while the window is open; its OK then meets it.
    schedules.SetDialogRunner([&](QDialog&) {
        shown = true;
        daemon_.Stop();
        return int(QDialog::Accepted);
    });
    BreakTheLinkDuring(
        *window, [&] { schedules.BackupButtonClick(); }, false);
    EXPECT_TRUE(shown);
}

// Paging and the filter box on a served installation: the range comes from
// the served store's order A–Z, the next page is asked for through the link,
// and the filter finds an account that is not on the listed page.
TEST_F(DomainEditorLinkTest, PagesAndTheFilterBoxWorkThroughTheControlService) {
    TConsolePreferences seeded;
    seeded.SetSearchShowCount(2);
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    // The served accounts A–Z by the address the tree shows, in lower case.
    std::vector<std::pair<QString, int32_t>> order;
    std::vector<std::string> aliases;
    const int32_t total = [&] {
        Installation served(served_);
        EXPECT_TRUE(LoadSettingsFile(served, true));
        AccountListing listing;
        EXPECT_TRUE(OpenAccounts(served, "kestrova-demo.test", listing).ok());
        while (listing.Next()) {
            const std::string alias = listing.Record().Alias();
            aliases.push_back(alias);
            order.emplace_back(
                QString::fromLatin1(alias.substr(0, alias.find(';')) + "@kestrova-demo.test")
                    .toLower(),
                listing.Position());
        }
        return listing.Total();
    }();
    ASSERT_GT(total, 4);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto range = [&](int first) {
        const auto alias = [&](int place) {
            return QString::fromLatin1(aliases[static_cast<std::size_t>(
                order[static_cast<std::size_t>(place)].second)]);
        };
        return QString::number(first + 1) + QChar(0x2013) + QString::number(first + 2) +
               QStringLiteral(" of ") + QString::number(total) + QStringLiteral(", ") +
               alias(first) + QStringLiteral(" ") + QChar(0x2013) + QStringLiteral(" ") +
               alias(first + 1) + QStringLiteral(")");
    };
    const auto positionsAt = [&](int first) {
        return std::vector<int32_t>{order[static_cast<std::size_t>(first)].second,
                                    order[static_cast<std::size_t>(first + 1)].second};
    };
    auto window = Start();
    window->show();
    Connect(*window);
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* demo = tree.topLevelItem(0);
    ASSERT_NE(demo, nullptr);
    ASSERT_EQ(demo->text(0), QStringLiteral("kestrova-demo.test"));
    demo->setExpanded(true);
    const auto positions = [&] {
        std::vector<int32_t> listed;
        const TDomain& domain = *UserPanelBox::DomainOf(demo);
        for (std::size_t i = 0; i + 1 < domain.Accounts.size(); ++i)
            listed.push_back(domain.Accounts[i]->Position);
        return listed;
    };
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(demo, Category::Users);
    EXPECT_EQ(users->text(0), QStringLiteral("Users (") + range(0));
    EXPECT_EQ(positions(), positionsAt(0));
    accounts.SelectNode(users);
    ASSERT_TRUE(window->Actions().Get(Command::NextPage)->isEnabled());
    window->Actions().Get(Command::NextPage)->trigger();
    EXPECT_EQ(positions(), positionsAt(2));
    EXPECT_EQ(users->text(0), QStringLiteral("Users (") + range(2));
    // Mary is the third account: not on the first page of two.
    accounts.ApplyTreeFilter(QStringLiteral("jones"));
    demo = tree.topLevelItem(0);
    ASSERT_NE(demo, nullptr);
    demo->setExpanded(true);
    users = UserPanelBox::CategoryNode(demo, Category::Users);
    ASSERT_EQ(users->childCount(), 1);
    EXPECT_TRUE(users->child(0)->text(0).startsWith(QStringLiteral("mary@")));
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
    EXPECT_TRUE(window->RemoteMode());
}

} // namespace
} // namespace kestrova
