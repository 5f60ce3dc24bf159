#pragma once
// Two servers of the list side by side: every field in which their settings,
// domains, list files and content filters differ, by field name as `history
// show` prints it, with the first server's value beside the second's. "Copy
// this value to B" carries a settings field of the first server to the
// second through the same rollout as the Servers window's changes: a preview
// first (what B would change, read from B as it is), then Apply, which B
// refuses, keeping its state, when another program changed the field since.

#include "fleet/FleetDiff.h"
#include "fleet/Rollout.h"
#include "store/settings/ServerSettings.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kestrova {

class TServersCompareForm final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        fleet::ServerEntry a;
        fleet::ServerEntry b;
        std::string programDir;
        int deadlineMs = 5000;
        std::function<std::string(const fleet::ServerEntry&)> password;
    };
    explicit TServersCompareForm(Options options, QWidget* parent = nullptr);
    ~TServersCompareForm() override;

    // Reads both servers again and shows where they differ.
    void Compare();
    // The preview of copying the chosen row's value to B, then the copy.
    void PreviewCopy();
    void ApplyCopy();

private:
    void ShowResult();

    Options options_;
    QLabel* status_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QPlainTextEdit* texts_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
    StateDiffResult diff_;
    // A's settings record as the comparison read it: the values a copy takes.
    std::optional<TServerSettings> settingsA_;
    std::unique_ptr<fleet::Rollout> copyRollout_;
};

} // namespace kestrova
