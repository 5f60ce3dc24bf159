#pragma once
// "Message Trace": where a message went, from the services' day logs. The
// form takes a sender, a recipient, a client IP pattern, free text, a time
// range and an outcome, as `kestrova-admin trace` does; the sessions found
// are listed newest first as they come (a day at a time locally, a page at a
// time from a Control service), and the selected session's lines are shown
// below. A local search runs on a thread of its own; Cancel, a new search or
// closing the window stops it (remotely the service drops what is left).
// With "Follow" ticked, the sessions that end afterwards and match the search
// are added at the top as the services log them: locally a timer starts a
// round of reading (TraceFollower) on a thread of its own, never on the
// window's; remotely a round asks the service's search again for what ended
// since the newest end listed. The list keeps the newest shownLimit rows.

#include "monitor/trace/TraceSearch.h"

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace kestrova {

class ConsoleServices;
namespace remote {
class TCommUnit;
}
namespace monitor {
class RemoteTraceRun;
class TraceFollower;
} // namespace monitor

// The console's services (the installation whose logs a local search reads,
// the link of a remote session) and this window's page sizes.
struct TraceFormContext {
    ConsoleServices& services;
    // Sessions asked of the Control service at a time.
    std::size_t pageSize = 200;
    // The most sessions listed; the search stops there and says so, and a
    // follow drops the oldest beyond it.
    std::size_t shownLimit = 5000;
    // How often a follow reads what the logs gained (milliseconds), and how
    // often it asks a Control service's search again.
    int followInterval = 500;
    int remoteFollowInterval = 3000;
};

class TTraceForm final : public QDialog {
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        ServiceColumn,
        IpColumn,
        FromColumn,
        ToColumn,
        SizeColumn,
        OutcomeColumn,
        ReplyColumn,
        ColumnCount
    };

    explicit TTraceForm(TraceFormContext context, QWidget* parent = nullptr);
    ~TTraceForm() override;

    // Fills the form for one address (a recipient or log-in name, or with
    // `asIp` the client IP) with the other fields empty, and searches.
    void TraceAddress(const QString& address, bool asIp = false);
    // Starts a search with the fields as they are (stopping one running).
    void SearchClick();
    // Stops the running search; what was found stays listed.
    void CancelClick();

    bool Searching() const { return searching_; }
    int RowCount() const;
    QString Cell(int row, int column) const;
    void SelectRow(int row);
    // The selected session's lines.
    QString SessionText() const;
    // The line under the list: what was found, or why nothing is.
    QString StatusText() const;
    // The service's handle of the running or last remote search.
    int32_t RemoteHandle() const;
    // Rounds of the follow completed, and whether one is running.
    uint64_t FollowRounds() const { return followRounds_; }
    bool FollowPolling() const { return polling_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Shared; // what the search thread hands to the window
    void StopSearch();
    void FollowToggled(bool on);
    void FollowTick();
    void StopFollowRound();
    void RemoteFollowRound();
    void AddFollowed(std::vector<monitor::TraceSession> sessions);
    void AddSessions(std::vector<monitor::TraceSession> sessions);
    void AddNotes(const std::vector<std::string>& notes);
    void NextRemotePage();
    void Finish(const QString& problem = {});
    void ShowSelected();
    void UpdateStatus();
    std::optional<monitor::TraceQuery> Query();

    TraceFormContext context_;
    QLineEdit* fromEdit_;
    QLineEdit* toEdit_;
    QLineEdit* ipEdit_;
    QLineEdit* textEdit_;
    QCheckBox* sinceCheck_;
    QDateTimeEdit* sinceEdit_;
    QCheckBox* untilCheck_;
    QDateTimeEdit* untilEdit_;
    QComboBox* outcomeCombo_;
    QPushButton* searchButton_;
    QPushButton* cancelButton_;
    QCheckBox* followCheck_;
    QTreeWidget* list_;
    QPlainTextEdit* sessionView_;
    QLabel* statusLabel_;

    std::vector<monitor::TraceSession> sessions_; // as listed, newest first
    std::vector<std::string> notes_;
    bool searching_ = false;
    bool cancelled_ = false;
    bool limited_ = false;
    QString problem_;
    uint64_t generation_ = 0; // of the search running; older results are dropped

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::string logsDirectory_; // of a local search
    std::shared_ptr<monitor::RemoteTraceRun> remoteRun_;
    remote::TCommUnit* remoteLink_ = nullptr;
    bool exchanging_ = false;  // a remote exchange is on its way (events run meanwhile)
    bool restart_ = false;     // a search was asked for while it was
    bool pendingShow_ = false; // a session was selected while it was

    // The follow of a local search: made (and its marks taken) as the search
    // begins, told what the search listed when it ends.
    std::shared_ptr<monitor::TraceFollower> follower_;
    bool followerReady_ = false; // the search it takes over from has ended
    QTimer* followTimer_;
    std::shared_ptr<std::atomic<bool>> followCancel_;
    std::thread followThread_;
    bool polling_ = false;
    uint64_t followGeneration_ = 0; // of the round running; older rounds are dropped
    uint64_t followRounds_ = 0;
    std::optional<monitor::TraceQuery> followQuery_; // of a remote follow
};

} // namespace kestrova
