#pragma once
// "Message Size": smaller or larger than a number of KB.

#include "console/filters/TContentDialog.h"
#include "policy/content/ContentCondition.h"

#include <optional>
#include <string>

class QComboBox;
class QLineEdit;

namespace kestrova {

class TContentSize final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentSize(QWidget* parent = nullptr);

    void Fill(const policy::TContentCondition& condition);
    // Stores the choice; the standard conversion message when the number is
    // not an integer (the condition is then unchanged).
    std::optional<std::string> Store(policy::TContentCondition& condition) const;
    QComboBox* SizeCombo() const { return combo_; }
    QLineEdit* SizeEdit() const { return edit_; }

private:
    QComboBox* combo_ = nullptr;
    QLineEdit* edit_ = nullptr;
};

} // namespace kestrova
