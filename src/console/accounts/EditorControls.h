#pragma once
// The account editor's controls by object name, for the rules that read and
// set them beyond the binding table: the enabling rules, the defaults a new
// account takes from its alias, the composite controls and the file buttons.
// Texts are Latin-1 as the records hold them; a missing control reads as
// empty, unchecked or no item.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class QWidget;

namespace kestrova {

class EditorControls {
public:
    explicit EditorControls(const QWidget* root) : root_(root) {}

    std::string Text(std::string_view name) const;
    void SetText(std::string_view name, std::string_view text) const;
    // A decimal number; anything else is 0.
    int64_t Number(std::string_view name) const;
    bool Checked(std::string_view name) const;
    void SetChecked(std::string_view name, bool on) const;
    int Index(std::string_view name) const;
    // A value the list does not hold selects nothing, and is kept on the way back.
    void SetIndex(std::string_view name, int64_t index) const;
    // Radio buttons of one group: which one is checked (-1 for none).
    int Radio(std::initializer_list<const char*> names) const;
    // Checks the radio button at `index`; none for an index outside the group
    // (a stored value the editor does not know, kept on the way back).
    void SetRadio(std::initializer_list<const char*> names, int64_t index) const;

private:
    const QWidget* root_;
};

} // namespace kestrova
