/*
 * Copies values between the settings record and a page's controls, which it finds by object name
 * under root_. On the first lookup, Index walks the widget tree once into a name-to-widget map.
 * Control answers from that map and falls back to findChild for a name that is shared or whose
 * widget is gone. ToControls and ToSettings convert every entry of SettingsPageBindings by its
 * kind, skipping bindings whose control is missing. MarkHostNameChange compares against the stored
 * host name, so it must run before anything stores the shown name.
 */
#include "console/settings/SettingsBinder.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "store/settings/ServerSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

namespace kestrova {

namespace {

namespace F = SettingsOffset;

// The combo that picks the unit of the watchdog interval.
constexpr std::string_view IntervalUnitCombo = "WatchDogInterval";

QString NumberText(int64_t value) {
    return QString::number(value);
}

// A widget that is not a line edit, null included, reads as 0. Only a line edit's text goes
// through NumberOfText.
int64_t EditNumber(const QWidget* w) {
    const auto* edit = qobject_cast<const QLineEdit*>(w);
    return edit ? NumberOfText(edit->text().toStdString()) : 0;
}

// Widgets other than line edits are left alone. The cursor goes back to 0 so a long value shows
// from its start.
void SetEditText(QWidget* w, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
        edit->setCursorPosition(0);
    }
}

bool IsChecked(const QWidget* w) {
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    return button && button->isChecked();
}

} // namespace

// Runs from const methods, so controls_ and indexed_ change through const. Unnamed widgets are
// skipped. The first widget with a name is kept, a second turns the entry null, and later ones
// leave it null. The walk runs once, so a widget named after the first lookup is never found.
void SettingsBinder::Index() const {
    controls_.clear();
    for (QWidget* w : root_.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty())
            continue;
        const auto known = controls_.constFind(name);
        if (known == controls_.cend())
            controls_.insert(name, w);
        else if (!known->isNull())
            controls_[name] = nullptr; // carried twice: findChild decides
    }
    indexed_ = true;
}

// A name the walk never met gives nullptr without a new search. Only a null entry falls back to
// findChild, which returns one of the widgets carrying the name.
QWidget* SettingsBinder::Control(std::string_view name) const {
    if (!indexed_)
        Index();
    const QString key = FromLatin1(name);
    const auto known = controls_.constFind(key);
    if (known == controls_.cend())
        return nullptr;
    if (QWidget* w = known->data())
        return w;
    // Carried twice, or deleted since the walk.
    return root_.findChild<QWidget*>(key);
}

// For Check, a nonzero number is true and the inverted flag flips it, so an inverted field storing
// 0 shows checked. For Radio, a Bool field is brought to 0 or 1 first, so a stored 5 matches value
// 1. Connection turns the two dial flags into a type. Other kinds give false.
bool SettingsBinder::CheckedFor(const SettingsPageBinding& binding,
                                const TServerSettings& settings) {
    const SettingsField& field = BoundField(binding);
    switch (binding.kind) {
    case BindingKind::Check:
        return (settings.Number(field) != 0) != field.inverted;
    case BindingKind::Radio: {
        int64_t stored = settings.Number(field);
        if (field.type == FieldType::Bool)
            stored = stored != 0 ? 1 : 0;
        return stored == binding.value;
    }
    case BindingKind::Connection: {
        const ConnectionFields fields{settings.Bool(F::DialUpConnection),
                                      settings.Bool(F::DialOnDemandRouter)};
        return ConnectionTypeOfFields(fields) == binding.value;
    }
    default:
        return false;
    }
}

int SettingsBinder::ItemFor(const SettingsPageBinding& binding, const TServerSettings& settings) {
    if (binding.kind != BindingKind::LogCombo)
        return -1;
    return LogModeItemOfStored(settings.Number(BoundField(binding)));
}

QWidget* SettingsBinder::Control(const SettingsPageBinding& binding) const {
    return Control(binding.control);
}

void SettingsBinder::SelectRadio(QWidget* radio, bool selected) {
    auto* button = qobject_cast<QAbstractButton*>(radio);
    if (!button || button->isChecked() == selected)
        return;
    if (selected) {
        button->setChecked(true);
        return;
    }
    // An exclusive button cannot be unchecked directly.
    const bool exclusive = button->autoExclusive();
    // Turning exclusivity off for a moment lets setChecked(false) take effect; the former flag is
    // restored straight after.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(exclusive);
}

void SettingsBinder::ToControls(const TServerSettings& settings) const {
    for (const SettingsPageBinding& binding : SettingsPageBindings())
        ToControl(binding, settings);
}

void SettingsBinder::MarkHostNameChange(TServerSettings& settings) const {
    // A host name that differs from the stored one tells the services so; the
    // flag is never cleared here.
    if (const auto* host = qobject_cast<const QLineEdit*>(Control("HostNameEdit"))) {
        const std::string shown = Latin1Text(host->text());
        if (shown != settings.HostName())
            settings.SetBool(F::HostNameChanged, true);
    }
}

void SettingsBinder::ToSettings(TServerSettings& settings) const {
    for (const SettingsPageBinding& binding : SettingsPageBindings())
        ToSetting(binding, settings);
}

void SettingsBinder::ToControl(const SettingsPageBinding& binding,
                               const TServerSettings& settings) const {
    QWidget* w = Control(binding);
    if (!w)
        return;
    const SettingsField& field = BoundField(binding);
    switch (binding.kind) {
    case BindingKind::Text:
        SetEditText(w, FromLatin1(settings.TextOf(field)));
        break;
    case BindingKind::Number:
        SetEditText(w, NumberText(settings.Number(field)));
        break;
    case BindingKind::KiloBytes:
        SetEditText(w, NumberText(KiloBytesOfBytes(settings.Number(field))));
        break;
    case BindingKind::Check:
        if (auto* box = qobject_cast<QAbstractButton*>(w))
            box->setChecked(CheckedFor(binding, settings));
        break;
    case BindingKind::LogCombo:
        if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(ItemFor(binding, settings));
        break;
    case BindingKind::Radio:
    case BindingKind::Connection:
        SelectRadio(w, CheckedFor(binding, settings));
        break;
    case BindingKind::Interval: {
        // The seconds are split into a number and an hours flag, and the unit combo shows item 1
        // for hours and 0 for minutes. If that combo is missing, only the number is shown.
        const IntervalDisplay shown = IntervalOfSeconds(settings.Number(field));
        SetEditText(w, NumberText(shown.number));
        if (auto* unit = qobject_cast<QComboBox*>(Control(IntervalUnitCombo)))
            unit->setCurrentIndex(shown.hours ? 1 : 0);
        break;
    }
    }
}

void SettingsBinder::ToSetting(const SettingsPageBinding& binding,
                               TServerSettings& settings) const {
    const QWidget* w = Control(binding);
    if (!w)
        return;
    const SettingsField& field = BoundField(binding);
    switch (binding.kind) {
    case BindingKind::Text:
        if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            // The page's fields take Latin-1 only (their validators refuse
            // the rest as it is typed or pasted).
            const std::string text = Latin1Text(edit->text());
            // When ShowsConnectionPlaceholder holds for this field and text, nothing is stored and
            // the field keeps its previous value.
            if (!ShowsConnectionPlaceholder(settings, field.offset, text))
                settings.SetTextOf(field, text);
        }
        break;
    case BindingKind::Number:
        settings.StoreNumber(field, EditNumber(w));
        break;
    case BindingKind::KiloBytes:
        settings.StoreNumber(field, BytesOfKiloBytes(EditNumber(w)));
        break;
    case BindingKind::Check:
        // An inverted field stores the opposite of the box, so an unchecked box on an inverted
        // field stores 1.
        settings.SetNumber(field, IsChecked(w) != field.inverted ? 1 : 0);
        break;
    case BindingKind::LogCombo:
        if (const auto* combo = qobject_cast<const QComboBox*>(w))
            settings.SetNumber(field, LogModeStoredOfItem(combo->currentIndex()));
        break;
    case BindingKind::Radio:
        // Only the selected button of the set stores; none selected keeps the value.
        if (IsChecked(w))
            settings.SetNumber(field, binding.value);
        break;
    case BindingKind::Connection:
        if (IsChecked(w)) {
            const ConnectionFields fields = ConnectionFieldsOfType(binding.value);
            settings.SetBool(F::DialUpConnection, fields.dialUp);
            settings.SetBool(F::DialOnDemandRouter, fields.dialOnDemand);
        }
        break;
    case BindingKind::Interval: {
        const auto* unit = qobject_cast<const QComboBox*>(Control(IntervalUnitCombo));
        // A missing unit combo counts as minutes. With the edit at 3 and item 1 chosen, the
        // interval is read as 3 hours before SecondsOfInterval converts it.
        const IntervalDisplay shown{EditNumber(w), unit && unit->currentIndex() == 1};
        settings.SetNumber(field, SecondsOfInterval(shown));
        break;
    }
    }
}

} // namespace kestrova
