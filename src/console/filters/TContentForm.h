#pragma once
// One text of a filter: the forward and copy addresses, the SMTP response and
// the RBL server. The caption, the label and the capacity are set per use.

#include "console/filters/TContentDialog.h"

#include <string>

class QLabel;
class QLineEdit;

namespace kestrova {

class TContentForm final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentForm(QWidget* parent = nullptr);

    void SetUp(const QString& caption, const QString& label, const std::string& text);
    // The text as Latin-1 (characters it cannot hold become "?").
    std::string Text() const;
    QLineEdit* Edit() const { return edit_; }

private:
    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
};

} // namespace kestrova
