#pragma once
// "Spam/Genuine": which of the two marks the filter sets.

#include "console/filters/TContentDialog.h"
#include "policy/content/ContentFilterRecord.h"

class QRadioButton;

namespace kestrova {

class TContentSpamGenuineForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentSpamGenuineForm(QWidget* parent = nullptr);

    void Fill(const policy::TContentFilterRecord& record);
    // Exactly one of the two marks is set.
    void Store(policy::TContentFilterRecord& record) const;
    QRadioButton* SpamRadio() const { return spam_; }
    QRadioButton* GenuineRadio() const { return genuine_; }

private:
    QRadioButton* spam_ = nullptr;
    QRadioButton* genuine_ = nullptr;
};

} // namespace kestrova
