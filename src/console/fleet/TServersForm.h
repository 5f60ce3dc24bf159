#pragma once
// The Servers window: every server of this user's server list in one grid,
// refreshed in the background (each server within its own deadline), sortable
// and coloured by state; one change (a settings field, a list line, content
// filters, an account, a domain) carried to the chosen rows, with a preview
// of what each would change before anything is written; and two chosen
// servers compared side by side.

#include "fleet/HealthProbe.h"
#include "fleet/Rollout.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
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
        // The password of a server (asked for by the console).
        std::function<std::string(const fleet::ServerEntry&)> password;
    };
    TServersForm(Options options, QWidget* parent = nullptr);
    ~TServersForm() override;

    // Starts a look at every server unless one is running.
    void Refresh();
    bool Refreshing() const { return refreshing_; }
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
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace kestrova
