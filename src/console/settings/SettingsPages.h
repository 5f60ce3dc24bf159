#pragma once
// The six settings sections of the main window (System, Professional,
// Options, Security, Delivery, Instant Messaging): their collapsible groups
// and controls, the enabling rules between the controls, "Restore Defaults"
// and the change marking. Which control shows which field, and how, is the
// binding table's (consolecore/SettingsPageBindings.h); SettingsBinder copies.

#include "console/settings/SettingsBinder.h"
#include "console/settings/SettingsPageBuilder.h"

#include <QObject>
#include <QSet>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

class SectionPanel;
class TServerSettings;

class SettingsPages final : public QObject {
    Q_OBJECT
public:
    // Builds the groups into the sections 2 to 7 of `sections`; `root` holds
    // them all (the controls are found below it by their names).
    SettingsPages(SettingsPagesContext context, const std::array<SectionPanel*, 8>& sections,
                  QWidget& root);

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

    QWidget* Control(std::string_view name) const { return binder_.Control(name); }
    // Buttons whose work comes with a later version: disabled, with a hint.
    bool Unavailable(const QWidget* button) const { return unavailable_.Contains(button); }
    // Makes a button of the pages available: clicking it runs `step`, and
    // it follows the enabling rules from now on.
    void Provide(std::string_view name, std::function<void()> step);

private:
    void ConnectChanges();
    void Edited(QWidget* control, bool marksChanged);

    QWidget* Bound(std::string_view name) const;
    void Enable(std::string_view name, bool enabled);
    bool Checked(std::string_view name) const;

    SettingsPagesContext context_;
    QWidget& root_;
    SettingsBinder binder_;
    UnavailableControls unavailable_;
    std::function<std::vector<std::string>()> dnsServers_;
};

} // namespace kestrova
