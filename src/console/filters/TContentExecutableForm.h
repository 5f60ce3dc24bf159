#pragma once
// "Executable": the program of an execution condition or of the Execute
// action, how it is called, and for the action whether its result is a
// condition.

#include "console/filters/TContentDialog.h"

#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace kestrova {

class TContentExecutableForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentExecutableForm(QWidget* parent = nullptr);

    // `forAction` shows "&Use as condition".
    void Fill(const std::string& program, int callType, bool forAction, bool useAsCondition);
    std::string Program() const;
    int CallType() const;
    bool UseAsCondition() const;
    QLineEdit* ExecutableEdit() const { return edit_; }

private:
    QLineEdit* edit_ = nullptr;
    QRadioButton* stdCall_ = nullptr;
    QRadioButton* cdecl_ = nullptr;
    QRadioButton* executable_ = nullptr;
    QCheckBox* useAsCondition_ = nullptr;
};

} // namespace kestrova
