/*
 * Edits header/footer tags: two file-name edits with browse buttons and a panel of four direction
 * check boxes. The base class gets no bindings, so values move only through SetTags, which copies
 * a HeaderFooterTags into the widgets, and Tags, which builds one back from them. done() refuses
 * OK while a file name has a character outside Latin-1. SetDirectionsVisible can hide the
 * direction panel for callers that use only the file names.
 */
#include "console/settingsdialogs/THeaderFooterForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {
// Links each direction check box name and caption to the flag bit it sets in
// HeaderFooterTags::flags.
struct Direction {
    const char* name;
    const char* caption;
    int bit;
};
constexpr Direction kDirections[] = {
    {"L2L", "Local To Local", TagDirection::LocalToLocal},
    {"L2R", "Local To Remote", TagDirection::LocalToRemote},
    {"R2L", "Remote To Local", TagDirection::RemoteToLocal},
    {"R2R", "Remote To Remote", TagDirection::RemoteToRemote},
};
} // namespace

THeaderFooterForm::THeaderFooterForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("THeaderFooterForm", tr("Header/Footer"), {}, notifier, parent) {
    auto* grid = new QGridLayout;
    Body()->addLayout(grid);
    const struct {
        const char* edit;
        const char* button;
        const char* label;
    } rows[] = {{"HeaderEdit", "HeaderButton", "&Header File:"},
                {"FooterEdit", "FooterButton", "&Footer File:"}};
    int row = 0;
    for (const auto& r : rows) {
        // A file name may be up to 32767 characters long.
        QLineEdit* edit = Edit(r.edit, 32767);
        edit->setMinimumWidth(380);
        auto* label = new QLabel(tr(r.label), this);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(BrowseButton(r.button, edit, false), row, 2);
        ++row;
    }
    auto* panel = new QGroupBox(tr("Add To Messages"), this);
    panel->setObjectName(QStringLiteral("CheckboxPanel"));
    auto* boxes = new QGridLayout(panel);
    int i = 0;
    for (const Direction& d : kDirections) {
        // Four boxes fill a 2×2 grid, row i/2 and column i%2. L2L sits at (0,0), L2R at (0,1), R2L
        // at (1,0) and R2R at (1,1).
        boxes->addWidget(Check(d.name, tr(d.caption), panel), i / 2, i % 2);
        ++i;
    }
    Body()->addWidget(panel);
}

void THeaderFooterForm::SetTags(const HeaderFooterTags& tags) {
    // The whole struct is kept so that Tags() can return the fields this window does not show.
    tags_ = tags;
    findChild<QLineEdit*>(QStringLiteral("HeaderEdit"))->setText(FromLatin1(tags.header));
    findChild<QLineEdit*>(QStringLiteral("FooterEdit"))->setText(FromLatin1(tags.footer));
    for (const Direction& d : kDirections)
        findChild<QCheckBox*>(QString::fromLatin1(d.name))->setChecked((tags.flags & d.bit) != 0);
}

HeaderFooterTags THeaderFooterForm::Tags() const {
    // Starts from the saved copy, so unshown fields pass through unchanged. Only the header,
    // footer and flags are replaced.
    HeaderFooterTags tags = tags_;
    tags.header = Latin1Text(findChild<QLineEdit*>(QStringLiteral("HeaderEdit"))->text());
    tags.footer = Latin1Text(findChild<QLineEdit*>(QStringLiteral("FooterEdit"))->text());
    // Flags are rebuilt from the boxes alone. With only L2L and R2R checked, flags becomes
    // LocalToLocal | RemoteToRemote, and any other bit in the saved copy is dropped.
    tags.flags = 0;
    for (const Direction& d : kDirections)
        if (findChild<QCheckBox*>(QString::fromLatin1(d.name))->isChecked())
            tags.flags |= d.bit;
    return tags;
}

void THeaderFooterForm::done(int result) {
    // Only OK is checked. Cancel closes without validation, and a failed check returns early so
    // the dialog stays open.
    if (result == QDialog::Accepted &&
        !CheckLatin1Fields({findChild<QLineEdit*>(QStringLiteral("HeaderEdit")),
                            findChild<QLineEdit*>(QStringLiteral("FooterEdit"))},
                           &Notices()))
        return;
    SettingsDialog::done(result);
}

void THeaderFooterForm::SetDirectionsVisible(bool visible) {
    findChild<QGroupBox*>(QStringLiteral("CheckboxPanel"))->setVisible(visible);
}

} // namespace kestrova
