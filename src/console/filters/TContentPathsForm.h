#pragma once
// The three two-field dialogs of the filter actions: "Header/Footer" (header
// and footer files), "Add Text" (a text and the file to add it to) and
// "Extract Attachments" (a directory and whether the suite's own data packages
// are extracted too).

#include "console/filters/TContentDialog.h"
#include "policy/content/ContentActionData.h"

class QCheckBox;
class QLineEdit;

namespace kestrova {

class TContentPathsForm final : public TContentDialog {
    Q_OBJECT
public:
    enum class Kind { HeaderFooter, AppendText, Extract };
    TContentPathsForm(Kind kind, QWidget* parent = nullptr);

    void Fill(const policy::TContentActionData& block);
    void Store(policy::TContentActionData& block) const;

    QLineEdit* FirstEdit() const { return first_; }
    QLineEdit* SecondEdit() const { return second_; }
    QCheckBox* PackagesCheck() const { return packages_; }

protected:
    bool Acceptable() override;

private:
    Kind kind_;
    QLineEdit* first_ = nullptr;
    QLineEdit* second_ = nullptr;
    QCheckBox* packages_ = nullptr;
};

} // namespace kestrova
