#pragma once
// "RFC822 Message Violation": which violations the condition looks for.

#include "console/filters/TContentDialog.h"

#include <cstdint>

class QCheckBox;

namespace kestrova {

class TRFC822ViolationForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TRFC822ViolationForm(QWidget* parent = nullptr);

    void Fill(uint8_t options);
    // The option byte with the three bits from the boxes (others kept).
    uint8_t Options(uint8_t previous) const;

private:
    QCheckBox* bareLf_ = nullptr;
    QCheckBox* eof_ = nullptr;
    QCheckBox* dotLine_ = nullptr;
};

} // namespace kestrova
