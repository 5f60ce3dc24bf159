#pragma once
// "ETRN/ATRN": the servers asked to send the mail they queue for this one,
// with the text sent along and whether ATRN is used (at most 16). The window
// edits a copy; the caller stores Entries() after OK. "&Schedule..." edits
// the ETRN schedule, which is stored at once.

#include "policy/schedule/EtrnList.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class Notifier;

class TETRNForm final : public QDialog {
    Q_OBJECT
public:
    explicit TETRNForm(Notifier& notifier, QWidget* parent = nullptr);

    void SetEntries(const std::vector<TETRNEntry>& entries);
    const std::vector<TETRNEntry>& Entries() const { return entries_; }
    void SetScheduleClick(std::function<void()> click) { scheduleClick_ = std::move(click); }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void done(int result) override;

private:
    void ShowEntry(int row);
    TETRNEntry FromEdits() const;
    // Stores a pending add or change as its button would; the row to select.
    int Commit(bool adding, int row);

    Notifier& notifier_;
    std::vector<TETRNEntry> entries_;
    ListEditorProtocol* protocol_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* params_ = nullptr;
    QCheckBox* atrn_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* schedule_ = nullptr;
    std::function<void()> scheduleClick_;
};

} // namespace kestrova
