/*
 * Declares the action dialog. Fill and Store carry the choice between the dialog and a filter
 * record. The radio accessors let callers reach and press the buttons directly.
 */
#pragma once
// "Message Action": reject, accept (resetting an earlier rejection) or delete.

#include "console/filters/TContentDialog.h"
#include "policy/content/ContentFilterRecord.h"

class QRadioButton;

namespace kestrova {

class TContentActionForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentActionForm(QWidget* parent = nullptr);

    void Fill(const policy::TContentFilterRecord& record);
    void Store(policy::TContentFilterRecord& record) const;
    QRadioButton* RejectRadio() const { return reject_; }
    QRadioButton* AcceptRadio() const { return accept_; }
    QRadioButton* DeleteRadio() const { return delete_; }

private:
    QRadioButton* reject_ = nullptr;
    QRadioButton* accept_ = nullptr;
    QRadioButton* delete_ = nullptr;
};

} // namespace kestrova
