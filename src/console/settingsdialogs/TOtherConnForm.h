#pragma once
// "Other Connection Options": when a dial-up or dial-on-demand server
// connects, the dial-up entry with its log-in, the idle time after which it
// hangs up, and the connection's schedule. This machine has no dial-up
// entries of its own: the list says so, and the stored entry name is kept.

#include "console/settingsdialogs/SettingsDialog.h"
#include "policy/schedule/ScheduleBlock.h"

#include <QStringList>

class QComboBox;

namespace kestrova {

class TOtherConnForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit TOtherConnForm(Notifier& notifier, QWidget* parent = nullptr);

    // The dial-up entries of this machine (none here; tests may give some).
    void SetDialUpEntries(QStringList entries) { entries_ = std::move(entries); }
    // Edits the dialog's copy of the schedule; true when it was confirmed.
    void SetScheduleEditor(std::function<bool(TScheduleBlock&, bool dialUp)> editor) {
        editSchedule_ = std::move(editor);
    }

    void Fill(const TServerSettings& settings) override;
    void Store(TServerSettings& settings) const override;

    const TScheduleBlock& Schedule() const { return schedule_; }

private:
    void ScheduleClick();

    QStringList entries_;
    bool dialUp_ = false;
    bool network_ = true;
    TScheduleBlock schedule_;
    std::function<bool(TScheduleBlock&, bool)> editSchedule_;
};

} // namespace kestrova
