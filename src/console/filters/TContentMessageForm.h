#pragma once
// "Message": the message of the Respond and Send actions: sender, recipient
// (Send only), subject, and the text inline or in a file.

#include "console/filters/TContentDialog.h"
#include "policy/content/ContentActionData.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace kestrova {

class TContentMessageForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentMessageForm(QWidget* parent = nullptr);

    // `send`: the Send action's fields, else the Respond action's.
    void Fill(const policy::TContentActionData& block, bool send);
    void Store(policy::TContentActionData& block) const;

    QLineEdit* Edit(const char* name) const;
    QPlainTextEdit* TextMemo() const { return memo_; }
    QRadioButton* FileRadio() const { return fileRadio_; }

protected:
    bool Acceptable() override;

private:
    void UpdateChoice();

    bool send_ = false;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QRadioButton* textRadio_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QRadioButton* fileRadio_ = nullptr;
    QLineEdit* file_ = nullptr;
};

} // namespace kestrova
