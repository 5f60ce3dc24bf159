#pragma once
// "Sender/Recipient": whether the sender or a recipient is local or remote,
// and for a local one whether its account exists.

#include "console/filters/TContentDialog.h"

#include <cstdint>

class QRadioButton;

namespace kestrova {

class TSenderRecipientForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TSenderRecipientForm(QWidget* parent = nullptr);

    void Fill(int32_t bits);
    // The bits rebuilt from the buttons.
    int32_t Bits() const;
    QRadioButton* Radio(const char* name) const;

private:
    void UpdateAccountChoices();

    QRadioButton* sender_ = nullptr;
    QRadioButton* recipient_ = nullptr;
    QRadioButton* local_ = nullptr;
    QRadioButton* remote_ = nullptr;
    QRadioButton* ignore_ = nullptr;
    QRadioButton* exists_ = nullptr;
    QRadioButton* notExists_ = nullptr;
};

} // namespace kestrova
