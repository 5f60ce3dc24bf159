#pragma once
// What the small dialogs of the filter window share: a modal tool window with
// "&OK" and "&Cancel" (Escape cancels), a form of labelled rows, and the focus
// on the first field when shown.

#include <QDialog>

class QFormLayout;
class QVBoxLayout;
class QPushButton;

namespace kestrova {

class TContentDialog : public QDialog {
    Q_OBJECT
public:
    TContentDialog(const QString& objectName, const QString& caption, QWidget* parent);

    QPushButton* OkButton() const { return ok_; }
    // OK closes only when the dialog accepts its fields.
    void done(int result) override;

protected:
    // Rows are added here; the buttons stay below them.
    QFormLayout* Form() const { return form_; }
    QVBoxLayout* Body() const { return body_; }
    // The field that gets the focus (its text selected) when shown.
    void SetFirstField(QWidget* field) { first_ = field; }
    void showEvent(QShowEvent* event) override;
    // Whether OK may close the dialog; a refusal has said why.
    virtual bool Acceptable() { return true; }

private:
    QFormLayout* form_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QPushButton* ok_ = nullptr;
    QWidget* first_ = nullptr;
};

} // namespace kestrova
