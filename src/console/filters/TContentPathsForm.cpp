/*
 * One dialog class serves three actions. The Kind given to the constructor picks the object name,
 * the caption and which fields exist. Fill, Acceptable and Store switch on the same kind_ to map
 * first_, second_ and packages_ onto the matching fields of the action block. Header/Footer and
 * Add Text use two line edits; Extract uses one edit and a check box, leaving second_ null.
 */
#include "console/filters/TContentPathsForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kestrova {

TContentPathsForm::TContentPathsForm(Kind kind, QWidget* parent)
    : TContentDialog(kind == Kind::HeaderFooter ? QStringLiteral("HeaderFooterForm")
                     : kind == Kind::AppendText ? QStringLiteral("AppendFile")
                                                : QStringLiteral("ExtractAttach"),
                     kind == Kind::HeaderFooter ? tr("Header/Footer")
                     : kind == Kind::AppendText ? tr("Add Text")
                                                : tr("Extract Attachments"),
                     parent),
      kind_(kind) {
    // Adds a labelled line edit with its character limit and, when browse is set, a button whose
    // chosen file replaces the edit's text; a cancelled file dialog returns an empty string and
    // leaves the text as it is.
    const auto row = [this](const QString& label, const char* name, int capacity, bool browse) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setMaxLength(capacity);
        edit->setMinimumWidth(320);
        auto* line = new QHBoxLayout;
        line->addWidget(edit, 1);
        if (browse) {
            auto* button = new QPushButton(QStringLiteral("..."), this);
            line->addWidget(button);
            connect(button, &QPushButton::clicked, this, [this, edit] {
                const QString file = QFileDialog::getOpenFileName(this);
                if (!file.isEmpty())
                    edit->setText(file);
            });
        }
        auto* text = new QLabel(label, this);
        text->setBuddy(edit);
        Form()->addRow(text, line);
        return edit;
    };
    // Every kind sets first_, so SetFirstField below always gets a field; packages_ exists only
    // for Extract, and second_ only for the other two kinds.
    switch (kind) {
    case Kind::HeaderFooter:
        first_ = row(tr("&Header File:"), "HeaderFileEdit", 127, true);
        second_ = row(tr("&Footer File:"), "FooterFileEdit", 127, true);
        break;
    case Kind::AppendText:
        first_ = row(tr("&Text:"), "TextEdit", 255, false);
        second_ = row(tr("&Filename:"), "FileNameEdit", 255, true);
        break;
    case Kind::Extract:
        first_ = row(tr("&Directory:"), "DirectoryEdit", 127, false);
        packages_ = new QCheckBox(tr("Extract Quarnex Data Packages"), this);
        packages_->setObjectName(QStringLiteral("PackagesCheck"));
        Form()->addRow(QString(), packages_);
        break;
    }
    SetFirstField(first_);
}

void TContentPathsForm::Fill(const policy::TContentActionData& block) {
    switch (kind_) {
    case Kind::HeaderFooter:
        first_->setText(FromLatin1(block.HeaderFooterHeader()));
        second_->setText(FromLatin1(block.HeaderFooterFooter()));
        break;
    case Kind::AppendText:
        first_->setText(FromLatin1(block.AppendText()));
        second_->setText(FromLatin1(block.AppendFile()));
        break;
    case Kind::Extract:
        first_->setText(FromLatin1(block.ExtractTo()));
        packages_->setChecked(block.ExtractPackages());
        break;
    }
}

bool TContentPathsForm::Acceptable() {
    // Extract has no second edit, so a null entry takes its place in the list.
    return CheckLatin1Fields({first_, kind_ == Kind::Extract ? nullptr : second_});
}

void TContentPathsForm::Store(policy::TContentActionData& block) const {
    // Writes only the fields of this kind, leaving the other actions' values in the block
    // untouched.
    switch (kind_) {
    case Kind::HeaderFooter:
        block.SetHeaderFooterHeader(Latin1Text(first_->text()));
        block.SetHeaderFooterFooter(Latin1Text(second_->text()));
        break;
    case Kind::AppendText:
        block.SetAppendText(Latin1Text(first_->text()));
        block.SetAppendFile(Latin1Text(second_->text()));
        break;
    case Kind::Extract:
        block.SetExtractTo(Latin1Text(first_->text()));
        block.SetExtractPackages(packages_->isChecked());
        break;
    }
}

} // namespace kestrova
