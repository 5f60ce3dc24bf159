#pragma once
// Copies the global settings record into the controls of the settings pages
// and back by walking the binding table: one conversion per kind of binding,
// the controls found by their object names below a root widget.

#include "consolecore/SettingsPageBindings.h"

class QWidget;

namespace kestrova {

class TServerSettings;

class SettingsBinder {
public:
    explicit SettingsBinder(QWidget& root) : root_(root) {}

    // Every bound control from the record, in table order.
    void ToControls(const TServerSettings& settings) const;
    // Sets the record's host-name-changed flag when the host name control
    // differs from the stored name; runs before anything is stored.
    void MarkHostNameChange(TServerSettings& settings) const;
    // Every bound control into the record, in table order. A radio group with
    // no button selected keeps the stored value.
    void ToSettings(TServerSettings& settings) const;

    // The control of a binding; nullptr when the pages lack it.
    QWidget* Control(const SettingsPageBinding& binding) const;
    QWidget* Control(std::string_view name) const;

    // Selects one radio button of an exclusive set, or clears them all.
    static void SelectRadio(QWidget* radio, bool selected);

private:
    void ToControl(const SettingsPageBinding& binding, const TServerSettings& settings) const;
    void ToSetting(const SettingsPageBinding& binding, TServerSettings& settings) const;

    QWidget& root_;
};

} // namespace kestrova
