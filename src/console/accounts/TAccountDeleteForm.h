#pragma once
// The question before a domain or account is deleted: "Are you sure to remove
// this item?", the path that goes with it (the domain's name, a user's
// mailbox), and "Delete the directory", whose state the console remembers.

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrova {

class TAccountDeleteForm final : public QDialog {
    Q_OBJECT
public:
    explicit TAccountDeleteForm(QWidget* parent = nullptr);

    // Sets the path line and the check box; with `safeConfirm` "&No" is the
    // default button and has the focus.
    void Prepare(const QString& path, bool deleteDirectory, bool safeConfirm);
    bool DeleteDirectory() const;

    QPushButton* YesButton() const { return yesButton_; }
    QPushButton* NoButton() const { return noButton_; }
    QCheckBox* DeleteDirectoryBox() const { return deleteDirectoryBox_; }
    QLabel* PathLabel() const { return pathLabel_; }

private:
    QLabel* pathLabel_ = nullptr;
    QCheckBox* deleteDirectoryBox_ = nullptr;
    QPushButton* yesButton_ = nullptr;
    QPushButton* noButton_ = nullptr;
};

} // namespace kestrova
