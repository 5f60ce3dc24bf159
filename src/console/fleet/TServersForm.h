#pragma once
// The Servers overview: every server of this user's server list in one grid,
// refreshed in the background (each server within its own deadline), sortable
// and coloured by state; one change (a settings field, a list line, content
// filters, an account, a domain) carried to the chosen rows, with a preview
// of what each would change before anything is written; and two chosen
// servers compared side by side. The main window shows it as its Servers
// section; it also stands alone as a window.

#include "fleet/HealthProbe.h"
#include "fleet/Rollout.h"

#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kestrova {

class TServersCompareForm;

class TServersForm final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::string listPath;    // empty: the default server list
        std::string programDir;  // where the sessions' copies resolve paths
        int deadlineMs = 5000;   // per server
        int refreshSeconds = 60; // 0: no background refresh
        // The password of a server (asked for by the console). Nothing: no
        // password is at hand now (nobody may be asked), so a look does not
        // log in to that server at all rather than fail a log-in there.
        std::function<std::optional<std::string>(const fleet::ServerEntry&)> password;
    };
    // Qt::Window: a window of its own; Qt::Widget: a part of another window.
    TServersForm(Options options, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~TServersForm() override;

    // Starts a look at every server unless one is running.
    void Refresh();
    bool Refreshing() const { return refreshing_; }
    // Starts a look unless one is running, when there was none yet, the last
    // one ended more than `seconds` ago, or it left a server out for want of
    // its password (which may be asked for now).
    void RefreshIfStale(int seconds);
    // How often the background refresh looks (0: never).
    void SetRefreshSeconds(int seconds);
    // The reports of the last look, in the list's order.
    const std::vector<fleet::HealthReport>& Reports() const { return reports_; }

    // What the change would do on the chosen rows (all when none is chosen);
    // then Apply carries it out.
    void Preview();
    void Apply();
    // The two chosen servers side by side (in the server list's order);
    // nothing unless exactly two rows are chosen.
    TServersCompareForm* Compare();

signals:
    void Refreshed();

private:
    void Show(std::vector<fleet::HealthReport> reports);
    std::vector<fleet::ServerEntry> ChosenServers() const;
    std::string PasswordOf(const fleet::ServerEntry& entry) const;

    Options options_;
    QTableWidget* grid_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLineEdit* assignment_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
    QTimer* timer_ = nullptr;
    std::vector<fleet::HealthReport> reports_;
    std::unique_ptr<fleet::Rollout> rollout_;
    std::thread worker_;
    bool refreshing_ = false;
    bool looked_ = false;
    bool leftOut_ = false; // the last look left a server out for want of its password
    QElapsedTimer lastLook_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace kestrova
