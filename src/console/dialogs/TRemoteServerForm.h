#pragma once
// "Remote Server Watchdog": whether the server watches other servers, its
// defaults (down time, report address), its schedule, and the watched
// servers. The caller writes Block() and Text() after OK.

#include "policy/schedule/RemoteServerWatchdog.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class Notifier;
class TScheduleForm;

class TRemoteServerForm final : public QDialog {
    Q_OBJECT
public:
    TRemoteServerForm(Notifier& notifier, TScheduleForm& schedule, QWidget* parent = nullptr);

    void SetFiles(const TRemoteServerBlock& block, const ScheduleListText& text);
    const TRemoteServerBlock& Block() const { return block_; }
    const ScheduleListText& Text() const { return text_; }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void ScheduleButtonClick();
    void done(int result) override;

    // How the schedule dialog runs (true: confirmed).
    void SetDialogRunner(std::function<bool(QDialog&)> runner) { run_ = std::move(runner); }
    // "&Check Now" asks the server to check every watched server at once;
    // without it the button stays unavailable.
    void SetCheckNow(std::function<void()> checkNow);

private:
    void ShowRow(int row);
    std::optional<int> Commit(bool adding, int row);

    Notifier& notifier_;
    TScheduleForm& schedule_;
    TRemoteServerBlock block_;
    ScheduleListText text_;
    ListEditorProtocol* protocol_ = nullptr;
    QCheckBox* active_ = nullptr;
    QLineEdit* reportEmail_ = nullptr;
    QLineEdit* downEdit_ = nullptr;
    QCheckBox* notifyAgain_ = nullptr;
    QPushButton* scheduleButton_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* downItem_ = nullptr;
    QLineEdit* reportItem_ = nullptr;
    QLineEdit* send_ = nullptr;
    QLineEdit* regEx_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    std::function<bool(QDialog&)> run_;
    std::function<void()> checkNowStep_;
};

} // namespace kestrova
