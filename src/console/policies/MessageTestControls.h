#pragma once
// The controls of a message test that the antispam filter and the IMAP rules
// windows share: "Item:", "Function:", "NOT", "String:", "Case Sensitive"
// and "Parse XML" (shown only for Body).

#include "policy/rules/MessageTest.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QWidget;

namespace kestrova {

class MessageTestControls final : public QObject {
    Q_OBJECT
public:
    // `items` entries of the item list: the subjects, then "Standard" when
    // `standard` is set.
    MessageTestControls(QWidget* parent, QFormLayout* form, std::size_t items, bool standard);

    void Show(const policy::MessageTest& test);
    void ShowStandard(const std::string& text);
    policy::MessageTest Test() const;
    bool StandardChosen() const;
    std::string Text() const;
    void SetEnabled(bool enabled);
    QLineEdit* StringEdit() const { return string_; }

signals:
    void Edited();

private:
    void UpdateEnabling();

    bool standard_ = false;
    bool enabled_ = false;
    QComboBox* item_ = nullptr;
    QComboBox* function_ = nullptr;
    QCheckBox* not_ = nullptr;
    QLineEdit* string_ = nullptr;
    QCheckBox* case_ = nullptr;
    QCheckBox* xml_ = nullptr;
};

} // namespace kestrova
