#pragma once
// A scratch installation with a settings file, opened the way the console
// opens it (a local store and a settings session), with no window.

#include "TestSupport.h"
#include "consolecore/SettingsSession.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFile.h"
#include "support/Notifier.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// The console's window as far as the session needs one: the controls hold no
// edits of their own, and the console login succeeds.
class QuietWindow final : public SettingsSessionWindow {
public:
    void SettingsToControls() override {}
    void ControlsToSettings() override {}
    bool ApplyEnabled() const override { return apply; }
    void SetApplyEnabled(bool enabled) override { apply = enabled; }
    void BeforeReload() override {}
    bool ConsoleLogin() override { return true; }
    void AfterReload() override {}
    void SettingsLoaded() override {}
    void SettingsApplied() override {}
    void SavePendingEdits() override {}
    void SignalServicesReload() override {}
    void RemoteSessionEnded() override {}
    void ResetServerMonitor() override {}
    bool apply = false;
};

class SessionFixture : public ::testing::Test {
protected:
    // Writes the settings file with these domains, then opens the session.
    void Open(const std::vector<std::string>& domains) {
        {
            Installation setup(dir.Path());
            LoadSettingsBytes(setup, ScrambledSettingsBytes(setup));
            setup.Settings().SetHostName("mail.test");
            for (const std::string& name : domains)
                ASSERT_TRUE(setup.Domains().AppendDomain(name));
            ASSERT_TRUE(SaveSettingsFile(setup));
        }
        installation = std::make_unique<Installation>(dir.Path());
        store = std::make_unique<LocalStore>(*installation);
        session = std::make_unique<SettingsSession>(*installation, *store, notifier, window);
        session->SetDnsServerSource([] { return std::vector<std::string>{"192.0.2.1"}; });
        session->ReloadAll();
        ASSERT_EQ(installation->Domains().Count(), static_cast<int32_t>(domains.size()));
    }
    // The domain table as the settings file on disk holds it.
    std::vector<std::string> TableOnDisk() const {
        Installation fresh(dir.Path());
        EXPECT_TRUE(LoadSettingsFile(fresh, true));
        std::vector<std::string> names;
        for (int32_t i = 0; i < fresh.Domains().Count(); ++i)
            names.push_back(fresh.Domains().GetDomainName(i));
        return names;
    }

    ScratchDir dir;
    ScriptedNotifier notifier;
    QuietWindow window;
    std::unique_ptr<Installation> installation;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<SettingsSession> session;
};

} // namespace kestrova::test
