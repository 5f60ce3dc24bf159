/*
 * Lists filter titles with check boxes for export or import, one dialog for both. Fill sets the
 * caption and the OK text from the mode and rebuilds the list. Checked returns positions in list
 * order, which are the positions of the items given to Fill, so callers index back into their own
 * vectors.
 */
#include "console/filters/TContentExportImportForm.h"

#include "console/widgets/ConsoleText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

// A plain QDialog with OK only: OK accepts, while Escape or closing the window rejects. There is
// no Latin-1 check here, since nothing is typed.
TContentExportImportForm::TContentExportImportForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ContentExportImportForm"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("FilterList"));
    auto* label = new QLabel(tr("&Filters:"), this);
    label->setBuddy(list_);
    selectAll_ = new QCheckBox(tr("Select &All"), this);
    selectAll_->setObjectName(QStringLiteral("SelectAllCheck"));
    ok_ = new QPushButton(tr("&OK"), this);
    ok_->setObjectName(QStringLiteral("OKButton"));
    ok_->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(list_);
    auto* row = new QHBoxLayout;
    row->addWidget(selectAll_);
    row->addStretch();
    row->addWidget(ok_);
    layout->addLayout(row);
    // Only a user click on "Select All" changes the items. Fill's setChecked emits no clicked, so
    // it leaves the given checks alone.
    connect(selectAll_, &QCheckBox::clicked, this, [this](bool on) {
        for (int i = 0; i < list_->count(); ++i)
            list_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    resize(380, 360);
}

void TContentExportImportForm::Fill(Mode mode,
                                    const std::vector<std::pair<std::string, bool>>& items,
                                    bool selectAll) {
    const bool exporting = mode == Mode::Export;
    setWindowTitle(exporting ? tr("Export") : tr("Import"));
    ok_->setText(exporting ? tr("&Export Selected Filters Now...")
                           : tr("&Import Selected Filters Now..."));
    list_->clear();
    for (const auto& [title, checked] : items) {
        auto* item = new QListWidgetItem(FromLatin1(title), list_);
        // Each item becomes user-checkable; its check starts from the given flag, for example the
        // filter's Active state.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    // The box only shows the given state. With selectAll true, items that were given unchecked
    // stay unchecked until the box is clicked.
    selectAll_->setChecked(selectAll);
    // On an empty list this selects nothing.
    list_->setCurrentRow(0);
    list_->setFocus();
}

std::vector<int> TContentExportImportForm::Checked() const {
    std::vector<int> positions;
    // Positions are collected in ascending order, one per checked item; none checked gives an
    // empty vector.
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->checkState() == Qt::Checked)
            positions.push_back(i);
    return positions;
}

} // namespace kestrova
