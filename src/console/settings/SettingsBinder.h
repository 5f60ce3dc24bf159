#pragma once
// Copies the global settings record into the controls of the settings pages
// and back by walking the binding table: one conversion per kind of binding,
// the controls found by their object names below a root widget. The binder
// keeps the controls it found (one walk of the tree, not one per look-up);
// the pages tell it when new controls arrived.

#include "consolecore/SettingsPageBindings.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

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
    // Controls were added below the root: the next look-up walks the tree again.
    void ControlsAdded() { indexed_ = false; }

    // What a check box or radio button of the binding shows for the record,
    // and which item a combo box of it selects: the conversions ToControls
    // uses, for a control that is not built yet.
    static bool CheckedFor(const SettingsPageBinding& binding, const TServerSettings& settings);
    static int ItemFor(const SettingsPageBinding& binding, const TServerSettings& settings);

    // Selects one radio button of an exclusive set, or clears them all.
    static void SelectRadio(QWidget* radio, bool selected);

    // One binding's control from the record (none: nothing).
    void ToControl(const SettingsPageBinding& binding, const TServerSettings& settings) const;

private:
    void ToSetting(const SettingsPageBinding& binding, TServerSettings& settings) const;

    void Index() const;

    QWidget& root_;
    // Object name to control, from one walk below the root. A name that more
    // than one control carries maps to null and is looked up as findChild does.
    mutable QHash<QString, QPointer<QWidget>> controls_;
    mutable bool indexed_ = false;
};

} // namespace kestrova
