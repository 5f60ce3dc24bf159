#pragma once
// File > Open Installation..., and the question of a start that names no
// installation: the recent installations (those gone are shown but cannot be
// opened), a directory typed or chosen with Browse, and what is wrong with a
// choice, said in the dialog. Only a directory whose settings file is there
// is accepted: the console never opens an empty directory as an
// installation.

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrova {

class TOpenInstallationForm final : public QDialog {
    Q_OBJECT
public:
    // `why`: the line above the list (why the console asks).
    TOpenInstallationForm(const std::vector<std::string>& recent, const QString& why,
                          QWidget* parent = nullptr);

    // The program directory chosen (a host path), once accepted.
    QString Chosen() const { return chosen_; }

    QListWidget* RecentList() const { return recentList_; }
    QLineEdit* DirectoryEdit() const { return directoryEdit_; }
    QPushButton* OpenButton() const { return openButton_; }
    QLabel* StatusLabel() const { return status_; }

private:
    void OpenClick();

    QListWidget* recentList_ = nullptr;
    QLineEdit* directoryEdit_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QLabel* status_ = nullptr;
    QString chosen_;
};

} // namespace kestrova
