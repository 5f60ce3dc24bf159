#pragma once
// The six settings sections of the main window (System, Professional,
// Options, Security, Delivery, Instant Messaging): their collapsible groups
// and controls, the enabling rules between the controls, "Restore Defaults"
// and the change marking. Which control shows which field, and how, is the
// binding table's (consolecore/SettingsPageBindings.h); SettingsBinder copies.
//
// A section's groups are built the first time the section is shown (or a
// control of it is asked for), not when the window is made: until then its
// controls would show the record as last loaded, so the enabling rules read
// the record for them, and storing the settings leaves their fields as they
// are.

#include "console/settings/SettingsBinder.h"
#include "console/settings/SettingsPageBuilder.h"
#include "consolecore/ConsolePreferences.h"

#include "store/settings/ServerSettings.h"

#include <QObject>
#include <QSet>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

class SectionPanel;

class SettingsPages final : public QObject {
    Q_OBJECT
public:
    // The pages of the sections 2 to 7 of `sections`, each built when first
    // asked for; `root` holds them all (the controls are found below it by
    // their names).
    SettingsPages(SettingsPagesContext context,
                  const std::array<SectionPanel*, SectionCount>& sections, QWidget& root);

    static constexpr int FirstSection = 2;
    static constexpr int LastSection = 7;
    // Builds the groups of a section (2 to 7) unless they are built; true
    // when it built them now. The controls show the record as last shown.
    bool Build(int section);
    bool Built(int section) const;
    void BuildAll();
    // Runs once a section built now is complete (its late steps and rules
    // applied), before it is shown.
    void SetSectionBuilt(std::function<void(int section)> built) { sectionBuilt_ = std::move(built); }

    void ToControls(const TServerSettings& settings);
    void ToSettings(TServerSettings& settings) const;
    void MarkHostNameChange(TServerSettings& settings) const {
        binder_.MarkHostNameChange(settings);
    }

    // The enabling rules; `sender` is the control whose change runs them, if any.
    void UpdateEnabling(const QObject* sender = nullptr);
    // "Restore Defaults" of a section (2 to 7): into the controls only.
    void RestoreDefaults(int section);

    // Where Restore Defaults of the System section takes the DNS servers from.
    void SetDnsServerSource(std::function<std::vector<std::string>()> source) {
        dnsServers_ = std::move(source);
    }

    // The control of that name, its section built first when it is not yet
    // (a name the binding table does not place: every section).
    QWidget* Control(std::string_view name);
    // Whether a check box or radio button of the table is on: the control's
    // state, or for a section not built yet the record's, without building it.
    bool Checked(std::string_view name) const;
    // Buttons whose work comes with a later version: disabled, with a hint.
    bool Unavailable(const QWidget* button) const { return unavailable_.Contains(button); }
    // Makes a button of the pages available: clicking it runs `step`, and
    // it follows the enabling rules from now on. A button of a section not
    // built yet gets it when the section is built.
    void Provide(std::string_view name, std::function<void()> step);
    // Runs `step` on the control of that name once it exists: at once when
    // its section is built, else when it is.
    void WhenBuilt(std::string_view name, std::function<void(QWidget* control)> step);

private:
    void ConnectChanges(int section);
    void Edited(QWidget* control, bool marksChanged);
    void ProvideNow(QWidget* control, std::function<void()> step);
    // The late steps whose controls exist now, in the order they were asked for.
    void RunLateSteps();
    // The log combo's item, the control's or the record's.
    int Item(std::string_view name) const;

    QWidget* Bound(std::string_view name) const;
    void Enable(std::string_view name, bool enabled);

    struct LateStep {
        std::string name;
        std::function<void(QWidget*)> step;
    };

    SettingsPagesContext context_;
    std::array<SectionPanel*, SectionCount> sections_;
    QWidget& root_;
    SettingsBinder binder_;
    UnavailableControls unavailable_;
    std::function<std::vector<std::string>()> dnsServers_;
    std::array<bool, SectionCount> built_{};
    // The record the controls show (or would show, for a section not built).
    TServerSettings shown_;
    std::vector<LateStep> lateSteps_;
    std::function<void(int)> sectionBuilt_;
};

} // namespace kestrova
