#pragma once
// "And/Or": how a condition joins the one before it.

#include "console/filters/TContentDialog.h"

class QRadioButton;

namespace kestrova {

class TContentBool final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentBool(QWidget* parent = nullptr);

    void SetAnd(bool andJoin);
    bool And() const;
    QRadioButton* AndRadio() const { return and_; }
    QRadioButton* OrRadio() const { return or_; }

private:
    QRadioButton* and_ = nullptr;
    QRadioButton* or_ = nullptr;
};

} // namespace kestrova
