#pragma once
// "String Condition": the operator (function and NOT), the text and the
// options of a string test.

#include "console/filters/TContentDialog.h"
#include "policy/content/ContentCondition.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kestrova {

class TContentHeader final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentHeader(QWidget* parent = nullptr);

    void Fill(const policy::TContentCondition& condition);
    void Store(policy::TContentCondition& condition) const;
    QComboBox* FunctionCombo() const { return function_; }
    QCheckBox* NotCheck() const { return not_; }
    QLineEdit* StringEdit() const { return string_; }
    QCheckBox* CaseCheck() const { return case_; }
    QCheckBox* ParseXmlCheck() const { return xml_; }

private:
    QComboBox* function_ = nullptr;
    QCheckBox* not_ = nullptr;
    QLineEdit* string_ = nullptr;
    QCheckBox* case_ = nullptr;
    QCheckBox* xml_ = nullptr;
    int unknownCode_ = -1; // a stored operator the list does not know
};

} // namespace kestrova
