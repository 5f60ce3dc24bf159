#pragma once
// The question before a domain or account is deleted: "Are you sure to remove
// this item?", the path that goes with it (the domain's name, a user's
// mailbox), and "Delete the directory", whose state the console remembers.
// A detail line below the path says what goes: the account's address, or the
// domain and how many accounts it holds, and what happens to the mail.

#include "consolecore/AccountDelete.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrova {

class TAccountDeleteForm final : public QDialog {
    Q_OBJECT
public:
    explicit TAccountDeleteForm(QWidget* parent = nullptr);

    // The detail for the current state of "Delete the directory".
    using DetailFunction = std::function<DeleteQuestionDetail(bool deleteDirectory)>;

    // Sets the path line and the check box; with `safeConfirm` "&No" is the
    // default button and has the focus. `detail` fills the detail line, again
    // whenever the check box changes; with `guardMail` "&No" is also the
    // default while the detail says mail would be deleted.
    void Prepare(const QString& path, bool deleteDirectory, bool safeConfirm,
                 DetailFunction detail = {}, bool guardMail = false);
    bool DeleteDirectory() const;

    QPushButton* YesButton() const { return yesButton_; }
    QPushButton* NoButton() const { return noButton_; }
    QCheckBox* DeleteDirectoryBox() const { return deleteDirectoryBox_; }
    QLabel* PathLabel() const { return pathLabel_; }
    QLabel* DetailLabel() const { return detailLabel_; }

private:
    void UpdateDetail(bool moveFocus);

    QLabel* pathLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    DetailFunction detail_;
    bool safeConfirm_ = false;
    bool guardMail_ = false;
    QCheckBox* deleteDirectoryBox_ = nullptr;
    QPushButton* yesButton_ = nullptr;
    QPushButton* noButton_ = nullptr;
};

} // namespace kestrova
