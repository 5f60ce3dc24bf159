#pragma once
// "Processing Mode": which messages the antivirus or the antispam engine
// processes. The caller sets the buttons from its mode byte and reads the
// byte back after OK; the antispam engine has no "Outgoing Messages" box.
// Bits of the byte the window does not show come back as they were given.

#include "policy/antivirus/AntivirusSettings.h"

#include <QDialog>

class QCheckBox;
class QRadioButton;
class QWidget;

namespace kestrova {

class TServerModeForm final : public QDialog {
    Q_OBJECT
public:
    explicit TServerModeForm(QWidget* parent = nullptr);

    void SetMode(uint8_t mode, bool antivirus);
    uint8_t Mode() const;

private:
    void UpdateEnabling();

    bool antivirus_ = true;
    uint8_t given_ = 0; // the byte as SetMode got it
    QRadioButton* all_ = nullptr;
    QRadioButton* following_ = nullptr;
    QWidget* panel_ = nullptr;
    QCheckBox* outgoing_ = nullptr;
    QRadioButton* except_ = nullptr;
    QRadioButton* domains_ = nullptr;
    QRadioButton* accounts_ = nullptr;
};

} // namespace kestrova
