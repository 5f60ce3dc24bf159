/*
 * Shows a processing-mode byte as radio buttons and a check box and turns the edited buttons back
 * into a byte. SetMode must come before Mode: it stores the given byte and whether the antivirus
 * layout is used, and Mode merges the window's bits into that stored byte so bits the window does
 * not own keep their value.
 */
#include "console/policies/TServerModeForm.h"

#include "console/policies/PolicyDialogParts.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

TServerModeForm::TServerModeForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TServerModeForm"));
    setWindowTitle(tr("Processing Mode"));
    auto* layout = new QVBoxLayout(this);
    all_ = new QRadioButton(tr("Process All Messages"), this);
    all_->setObjectName(QStringLiteral("AllButton"));
    following_ = new QRadioButton(tr("Process Following:"), this);
    following_->setObjectName(QStringLiteral("FollowingButton"));
    // These defaults stand until SetMode sets the buttons from a byte.
    all_->setChecked(true);
    layout->addWidget(all_);
    layout->addWidget(following_);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("ModePanel"));
    auto* inner = new QVBoxLayout(panel_);
    inner->setContentsMargins(20, 0, 0, 0);
    outgoing_ = new QCheckBox(tr("Outgoing Messages"), panel_);
    outgoing_->setObjectName(QStringLiteral("OutgoingBox"));
    outgoing_->setChecked(true);
    except_ = new QRadioButton(tr("All Accounts Except Selected"), panel_);
    except_->setObjectName(QStringLiteral("ExceptButton"));
    domains_ = new QRadioButton(tr("Selected Domains Only"), panel_);
    domains_->setObjectName(QStringLiteral("DomainsButton"));
    accounts_ = new QRadioButton(tr("Selected Accounts Only"), panel_);
    accounts_->setObjectName(QStringLiteral("AccountsButton"));
    except_->setChecked(true);
    // The casts give the initializer list one element type.
    for (QWidget* w : {static_cast<QWidget*>(outgoing_), static_cast<QWidget*>(except_),
                       static_cast<QWidget*>(domains_), static_cast<QWidget*>(accounts_)})
        inner->addWidget(w);
    layout->addWidget(panel_);
    layout->addWidget(PolicyOkCancel(this));
    // following_ and all_ are exclusive, so following_'s toggle fires for a change in either
    // direction.
    connect(following_, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });
    UpdateEnabling();
}

void TServerModeForm::SetMode(uint8_t mode, bool antivirus) {
    antivirus_ = antivirus;
    given_ = mode;
    const policy::ProcessingMode m = policy::ReadProcessingMode(mode);
    (m.processFollowing ? following_ : all_)->setChecked(true);
    outgoing_->setVisible(antivirus);
    // When the box is hidden it is checked whatever the byte says.
    outgoing_->setChecked(!antivirus || m.outgoing);
    (m.selection == 1 ? domains_ : m.selection == 2 ? accounts_ : except_)->setChecked(true);
    UpdateEnabling();
}

uint8_t TServerModeForm::Mode() const {
    policy::ProcessingMode m;
    m.processFollowing = following_->isChecked();
    m.outgoing = outgoing_->isChecked();
    m.selection = domains_->isChecked() ? 1 : accounts_->isChecked() ? 2 : 0;
    const uint8_t shown = policy::WriteProcessingMode(m, antivirus_);
    // Nothing shown changed: the byte as it came, bits this window does not
    // show (and a selection value it cannot show) included.
    if (shown == policy::WriteProcessingMode(policy::ReadProcessingMode(given_), antivirus_))
        return given_;
    // Bit 0 (process following) and bits 2-3 (the selection) are always the
    // window's; bit 1 (outgoing excluded) only where the box is shown.
    const uint8_t owned = antivirus_ ? 0x0F : 0x0D;
    // Example: given 0x30 in antivirus mode with the buttons giving 0x05: owned is 0x0F, so 0x30 &
    // ~0x0F = 0x30, and 0x30 | 0x05 = 0x35.
    return static_cast<uint8_t>((given_ & ~owned) | shown);
}

void TServerModeForm::UpdateEnabling() {
    // The options below "Process Following:" can be used only while that button is checked.
    panel_->setEnabled(following_->isChecked());
}

} // namespace kestrova
