// The settings sections and the Server Monitor are built the first time they
// are shown. A section built late must look and act as one that was there
// from the start: the same controls in the same states after edits made
// elsewhere, the same tool bar commands, the same bytes stored by Apply, and
// its controls in the Tab order between the section bar and the Apply row.

#include "ConsoleFixture.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/SectionPanel.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/SettingsPageBindings.h"
#include "store/settings/ServerSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>
#include <set>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

// Every control below `root` as a line of what a person sees of it.
std::vector<std::string> Look(const QWidget& root) {
    std::vector<std::string> rows;
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        QString row = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                      w->objectName() + QStringLiteral(" enabled=") +
                      QString::number(w->isEnabled()) + QStringLiteral(" shown=") +
                      QString::number(w->isVisibleTo(&root)) + QStringLiteral(" tip=") +
                      w->statusTip() + QStringLiteral(" name=") + w->accessibleName();
        if (const auto* b = qobject_cast<const QAbstractButton*>(w))
            row += QStringLiteral(" text=") + b->text() + QStringLiteral(" checked=") +
                   QString::number(b->isChecked());
        else if (const auto* e = qobject_cast<const QLineEdit*>(w))
            row += QStringLiteral(" text=") + e->text();
        else if (const auto* c = qobject_cast<const QComboBox*>(w))
            row += QStringLiteral(" item=") + QString::number(c->currentIndex());
        else if (const auto* l = qobject_cast<const QLabel*>(w))
            row += QStringLiteral(" text=") + l->text();
        rows.push_back(row.toStdString());
    }
    return rows;
}

bool Put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// Which commands of the tool bar and menus are enabled.
std::string Commands(TConfigForm& window) {
    std::string enabled;
    for (int c = 0; c < CommandCount; ++c)
        enabled += window.Actions().Get(static_cast<Command>(c))->isEnabled() ? '1' : '0';
    return enabled;
}

class LateSectionsTest : public test::ConsoleFixture {
protected:
    // The window as the program makes it: only the section shown is built
    // (the fixture's Start builds every settings section for the older tests).
    std::unique_ptr<TConfigForm> StartLate() {
        ConsoleStartup startup;
        startup.programDir = ProgramDir();
        startup.registry = &Registry();
        startup.notifier = &notifier;
        auto window = std::make_unique<TConfigForm>(std::move(startup));
        window->SetUrlOpener([](const QString&) {});
        return window;
    }

    // A record whose check boxes are a mix of on and off, with a connection
    // that dials, so the enabling rules between controls have work to do.
    void WriteMixedSettings() {
        WriteSettings([](TServerSettings& s) {
            int i = 0;
            for (const SettingsPageBinding& b : SettingsPageBindings()) {
                if (b.kind == BindingKind::Check)
                    s.SetNumber(BoundField(b), (i++ % 3) != 0 ? 1 : 0);
            }
            s.SetBool(F::DialUpConnection, true);
        });
    }

    // Turns over every check box of the table outside `section`.
    static void ToggleOutside(TConfigForm& window, int section) {
        for (const SettingsPageBinding& b : SettingsPageBindings()) {
            if (b.kind != BindingKind::Check || b.section == section)
                continue;
            auto* box = qobject_cast<QAbstractButton*>(window.Pages().Control(b.control));
            ASSERT_NE(box, nullptr) << b.control;
            box->setChecked(!box->isChecked());
        }
    }
};

TEST_F(LateSectionsTest, OnlyTheSectionShownIsBuilt) {
    WriteMixedSettings();
    auto window = StartLate();
    // The Accounts section is the one shown; no settings control exists yet.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("HostNameEdit")), nullptr);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("ServerStatePanel")), nullptr);
    window->ShowSection(2);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("HostNameEdit")), nullptr);
    EXPECT_FALSE(window->Pages().Built(3));
    // Showing a section is no edit.
    EXPECT_FALSE(window->ApplyEnabled());
    window->ShowSection(1);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("ServerStatePanel")), nullptr);
}

// For each settings section: edits everywhere else first, then the section
// is shown. The window whose sections were all built before the edits is
// the reference.
TEST_F(LateSectionsTest, ASectionBuiltAfterEditsElsewhereIsAsIfItHadBeenThere) {
    WriteMixedSettings();
    const std::string original = SettingsFileBytes();
    for (int section = SettingsPages::FirstSection; section <= SettingsPages::LastSection;
         ++section) {
        SCOPED_TRACE(section);
        ASSERT_TRUE(Put(ConfigFile("settings.cfg"), original));

        auto early = Start();
        early->Pages().BuildAll();
        ToggleOutside(*early, section);
        std::vector<std::vector<std::string>> earlyLooks;
        for (int other = SettingsPages::FirstSection; other <= SettingsPages::LastSection; ++other)
            earlyLooks.push_back(Look(*early->Section(other)));
        const std::string earlyCommands = Commands(*early);
        const bool earlyApply = early->ApplyEnabled();
        early->OKButtonClick();
        const std::string earlyBytes = SettingsFileBytes();
        early.reset();

        ASSERT_TRUE(Put(ConfigFile("settings.cfg"), original));
        auto late = StartLate();
        ToggleOutside(*late, section);
        ASSERT_FALSE(late->Pages().Built(section));
        // While it is not built, the rules read its fields from the record.
        EXPECT_EQ(Commands(*late), earlyCommands);
        late->ShowSection(section);
        ASSERT_TRUE(late->Pages().Built(section));
        EXPECT_EQ(Commands(*late), earlyCommands);
        // The sections no edit reached are built now too, after the edits.
        late->Pages().BuildAll();
        for (int other = SettingsPages::FirstSection; other <= SettingsPages::LastSection;
             ++other) {
            SCOPED_TRACE(other);
            EXPECT_EQ(Look(*late->Section(other)),
                      earlyLooks[static_cast<std::size_t>(other - SettingsPages::FirstSection)]);
        }
        EXPECT_EQ(Commands(*late), earlyCommands);
        EXPECT_EQ(late->ApplyEnabled(), earlyApply);
        late->OKButtonClick();
        EXPECT_EQ(SettingsFileBytes(), earlyBytes);
    }
}

TEST_F(LateSectionsTest, ASectionBuiltLateTakesItsPlaceInTheTabOrder) {
    WriteMixedSettings();
    auto window = StartLate();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    QApplication::processEvents();
    for (int section = 1; section <= SettingsPages::LastSection; ++section) {
        SCOPED_TRACE(section);
        window->ShowSection(section);
        QApplication::processEvents();
        // The controls Tab reaches, in order, from the window on.
        std::vector<QWidget*> order;
        std::set<QWidget*> seen;
        for (QWidget* w = window->nextInFocusChain(); w != window.get() && seen.insert(w).second;
             w = w->nextInFocusChain()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                order.push_back(w);
        }
        const auto at = [&](const char* name) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (order[i]->objectName() == QLatin1String(name))
                    return static_cast<int>(i);
            }
            return -1;
        };
        const int bar = at("LeftBarList");
        const int apply = at("RestoreDefaults") >= 0 ? at("RestoreDefaults") : at("OKButton");
        ASSERT_GE(bar, 0);
        int inSection = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (!window->Section(section)->isAncestorOf(order[i]))
                continue;
            ++inSection;
            EXPECT_GT(static_cast<int>(i), bar) << order[i]->objectName().toStdString();
            if (apply >= 0) {
                EXPECT_LT(static_cast<int>(i), apply) << order[i]->objectName().toStdString();
            }
        }
        EXPECT_GT(inSection, 0);
    }
}

// A section never shown stores its fields as they were read, even those
// its controls would show rounded (a size in bytes shown in kilobytes).
TEST_F(LateSectionsTest, ASectionNeverShownKeepsItsBytes) {
    const SettingsPageBinding* kiloBytes = nullptr;
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        if (b.kind == BindingKind::KiloBytes && b.section != 2) {
            kiloBytes = &b;
            break;
        }
    }
    ASSERT_NE(kiloBytes, nullptr);
    WriteSettings([&](TServerSettings& s) { s.SetNumber(BoundField(*kiloBytes), 1000 * 1024 + 7); });
    auto window = StartLate();
    auto* host = qobject_cast<QLineEdit*>(window->Pages().Control("HostNameEdit"));
    ASSERT_NE(host, nullptr);
    host->setText(QStringLiteral("mail.example.test"));
    window->OKButtonClick();
    const TServerSettings stored = SettingsOnDisk();
    EXPECT_EQ(stored.HostName(), "mail.example.test");
    EXPECT_EQ(stored.Number(BoundField(*kiloBytes)), 1000 * 1024 + 7);
}

} // namespace
} // namespace kestrova
