#pragma once
// "Service Settings": limits, performance numbers, the address the services
// bind to, undeliverable mail and protocol options, on three tabs. The
// performance numbers must be numbers; OK stores all entries or, naming the
// first bad one, none.

#include "console/settingsdialogs/SettingsDialog.h"

#include <string>
#include <vector>

class QTabWidget;

namespace kestrova {

struct ServiceEntry;

class TServiceForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit TServiceForm(Notifier& notifier, QWidget* parent = nullptr);

    void Fill(const TServerSettings& settings) override;
    void Store(TServerSettings& settings) const override;
    Status Validate() const override;

    // The binding rule: the address edit follows "&Bind to IP:", its list
    // button follows the edit.
    void UpdateBinding();

private:
    std::vector<std::string> EntryTexts() const;

    QTabWidget* pages_ = nullptr;
};

} // namespace kestrova
