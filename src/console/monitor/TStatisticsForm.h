#pragma once
// "Server Monitor": the live view of the running services on four pages —
// Protocol Statistics (counter texts and the connections graph), Active
// Sessions (the open SMTP and POP3/IMAP sessions, "&Kill Session"), Session
// History (finished sessions with a filter, "&View Session...", "&Save To
// File...") and Volume Statistics (server, domain and account figures with
// their pies). The rules are the monitor core's; this window shows them.
//
// The figures come from a MonitorSource: the installation of this machine,
// or the Control service of the open remote session. A local volume count
// walks the mail directory on a worker thread, shows its progress and can be
// cancelled; its figures appear only when it is complete.

#include "monitor/services/RemoteServices.h"
#include "monitor/stats/ConnectionGraph.h"
#include "monitor/stats/HistoryFilter.h"
#include "monitor/stats/MonitorSource.h"
#include "monitor/stats/ServerSummary.h"
#include "monitor/stats/SessionMonitor.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace kestrova {

class Installation;
class TConsolePreferences;
class VolumePie;
class ConnectionChart;
class OffThreadRunner;

struct StatisticsFormContext {
    Installation* installation = nullptr;
    TConsolePreferences* preferences = nullptr;
    // The link of the open remote session, or nullptr in local mode.
    std::function<remote::TCommUnit*()> link;
    // Where the local services' channels are.
    std::string runDirectory;
    // The five counter records of the service poll.
    std::function<const monitor::CounterRecords&()> counters;
    // The clock (date-time values); the system's when unset.
    std::function<double()> now;
    // "Permanent" switches the settings' session recording; the window
    // calls this with the new state (the main window applies the settings).
    std::function<void(bool permanent)> setPermanentMonitoring;
    // Shows a text read-only, with a caption.
    std::function<void(const QString& caption, const QString& text)> viewText;
    // Asks for a file to save to; empty when cancelled.
    std::function<QString(const QString& caption)> saveFileName;
    // Called on the worker thread before a local count walks (a test's hold).
    std::function<void(monitor::SummaryProgress&)> countStarting;
};

class TStatisticsForm final : public QWidget {
    Q_OBJECT
public:
    explicit TStatisticsForm(StatisticsFormContext context, QWidget* parent = nullptr);
    ~TStatisticsForm() override;

    // One step: the graph of every scale, the session lists unless the
    // session monitor is disabled, the counter texts when shown or forced.
    // The local session lists are read off the window's thread and shown
    // when they arrive; forced, they are read at once on this one.
    void RefreshMonitor(bool force);
    // 0 server, 1 domain, 2 account. `quiet` shows the figures last made.
    void ShowVolumeStatistics(int which, bool fromList = false, bool quiet = false);
    // The Volume Statistics page with the figures of a domain, or of an
    // account when one is given.
    void ShowVolumeFor(const std::string& domain, const std::string& account);
    // Ends the selected open session (control message 1441).
    void KillCurrentSession();
    // The selected session's log lines in a read-only window.
    void ViewSession();
    // The history rows as "&Save To File..." writes them (every column after
    // the icon followed by ";").
    bool SaveHistory(const QString& hostFile);
    void ClearHistory();
    // The link changed (a remote session began or ended): the lists and the
    // history start over.
    void ResetMonitor();
    // True while a volume count runs.
    bool Counting() const { return worker_ != nullptr; }
    void CancelCounting();
    const monitor::SessionMonitor& Sessions() const { return sessions_; }
    monitor::MonitorSource& Source();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildProtocolPage();
    QWidget* BuildSessionsPage();
    QWidget* BuildHistoryPage();
    QWidget* BuildVolumePage();
    double Now() const;
    void RefreshSessions(bool now);
    void ShowSessions(const monitor::SessionList& reported);
    void FillActiveList(QTreeWidget* list, const std::vector<monitor::TSessionRecord>& sessions);
    void RebuildHistoryList();
    void ShowCounterTexts();
    void RedrawGraph();
    void EditFilter();
    void SessionMonitorChanged(int index);
    void ShowSummary(int which, const monitor::TServerSummary& summary);
    void FinishCount();
    std::optional<monitor::TSessionRecord> SelectedSession() const;
    QPushButton* TraceAddressButton(QWidget* page);
    QTreeWidget* FocusedActiveList() const;
    void UpdateSessionButtons();

    StatisticsFormContext context_;
    // Shared with a session read under way on the reader's thread.
    std::shared_ptr<monitor::MonitorSource> source_;
    OffThreadRunner* sessionReader_ = nullptr;
    remote::TCommUnit* sourceLink_ = nullptr;
    monitor::ConnectionGraph graph_;
    monitor::SessionMonitor sessions_;
    monitor::HistoryFilter filter_;

    QTabWidget* pages_ = nullptr;
    // Protocol Statistics
    QComboBox* graphType_ = nullptr;
    std::array<QCheckBox*, monitor::kGraphSeriesCount> series_{};
    ConnectionChart* chart_ = nullptr;
    std::array<std::vector<std::pair<QLabel*, QLabel*>>, 5> counterLabels_;
    // Active Sessions
    QTreeWidget* smtpList_ = nullptr;
    QTreeWidget* pop3List_ = nullptr;
    QTreeWidget* lastActiveList_ = nullptr;
    QPushButton* killButton_ = nullptr;
    QPushButton* viewButton_ = nullptr;
    QComboBox* monitorSessions_ = nullptr;
    // Session History
    QTreeWidget* historyList_ = nullptr;
    QSpinBox* maxHistory_ = nullptr;
    QLabel* historyCount_ = nullptr;
    // Volume Statistics
    QComboBox* domainEdit_ = nullptr;
    QComboBox* userEdit_ = nullptr;
    std::array<std::vector<QLabel*>, 3> figures_;
    std::array<VolumePie*, 3> pies_{};
    QLabel* countState_ = nullptr;
    QPushButton* cancelCount_ = nullptr;
    std::array<QPushButton*, 3> updateButtons_{};

    // The local volume count on its worker thread.
    struct Count;
    std::unique_ptr<Count> count_;
    std::unique_ptr<std::thread> worker_;
    QTimer* countTimer_ = nullptr;
};

} // namespace kestrova
