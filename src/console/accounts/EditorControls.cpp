/*
 * Reads and writes the editor's controls by object name. Each call searches the root's children
 * for a widget of the wanted type with that Latin-1 name, then converts between its state and
 * Latin-1 text, a number, a check state, a list index or a radio position. Nothing is kept but the
 * root pointer, so every call searches again. A name that finds no widget of that type reads as
 * empty, 0, false or -1, and makes a setter do nothing.
 */
#include "console/accounts/EditorControls.h"

#include "console/widgets/ConsoleText.h"
#include "support/Strings.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <charconv>

namespace kestrova {

namespace {

template <class W> W* Find(const QWidget* root, std::string_view name) {
    return root->findChild<W*>(FromLatin1(name));
}

} // namespace

std::string EditorControls::Text(std::string_view name) const {
    const auto* edit = Find<QLineEdit>(root_, name);
    // Text that ToLatin1 cannot convert reads as an empty string, the same as a missing edit.
    return edit ? ToLatin1(edit->text()).value_or(std::string()) : std::string();
}

void EditorControls::SetText(std::string_view name, std::string_view text) const {
    if (auto* edit = Find<QLineEdit>(root_, name))
        edit->setText(FromLatin1(text));
}

int64_t EditorControls::Number(std::string_view name) const {
    const std::string trimmed = Trim(Text(name));
    int64_t value = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The whole trimmed text must be the number. "42" gives 42 and "-5" gives -5, while "", "12
    // MB" or a value past the int64 range gives 0.
    if (error != std::errc() || end != trimmed.data() + trimmed.size())
        return 0;
    return value;
}

bool EditorControls::Checked(std::string_view name) const {
    const auto* button = Find<QAbstractButton>(root_, name);
    return button && button->isChecked();
}

void EditorControls::SetChecked(std::string_view name, bool on) const {
    if (auto* button = Find<QAbstractButton>(root_, name))
        button->setChecked(on);
}

int EditorControls::Index(std::string_view name) const {
    const auto* combo = Find<QComboBox>(root_, name);
    return combo ? combo->currentIndex() : -1;
}

void EditorControls::SetIndex(std::string_view name, int64_t index) const {
    if (auto* combo = Find<QComboBox>(root_, name))
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? static_cast<int>(index) : -1);
}

int EditorControls::Radio(std::initializer_list<const char*> names) const {
    // Positions count in the order of `names`, and the first checked button wins.
    int i = 0;
    for (const char* name : names) {
        if (Checked(name))
            return i;
        ++i;
    }
    return -1;
}

void EditorControls::SetRadio(std::initializer_list<const char*> names, int64_t index) const {
    int i = 0;
    for (const char* name : names) {
        auto* radio = Find<QRadioButton>(root_, name);
        if (!radio)
            continue;
        QButtonGroup* group = radio->group();
        if (i == index) {
            radio->setChecked(true);
        } else if (radio->isChecked() && group) {
            group->setExclusive(false);
            radio->setChecked(false);
            group->setExclusive(true);
        } else {
            radio->setChecked(false);
        }
        ++i;
    }
}

} // namespace kestrova
