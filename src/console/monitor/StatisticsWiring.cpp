/*
 * Puts the Server Monitor form into a collapsible group of a section panel and feeds it from the
 * service monitor. It also opens the User Statistics dialog on that form's source and hooks the
 * Statistics command to the form's volume figures. Both of these find the form by searching the
 * window's children, so nothing happens until the form has been added.
 */
#include "console/monitor/StatisticsWiring.h"

#include "console/accounts/UserPanelBox.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/SectionPanel.h"
#include "console/monitor/TStatForm.h"
#include "console/monitor/TStatisticsForm.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceMonitor.h"
#include "store/install/Installation.h"

#include <QVBoxLayout>

namespace kestrova {

TStatisticsForm* AddStatisticsForm(SectionPanel& panel, Installation& installation,
                                   TConsolePreferences& preferences,
                                   monitor::ServiceMonitor& serviceMonitor,
                                   const std::string& programDir,
                                   std::function<void(bool permanent)> setPermanentMonitoring) {
    auto* group = new CollapsiblePanel(QObject::tr("Server Monitor"), &panel);
    group->setObjectName(QStringLiteral("ServerMonitorGroup"));
    StatisticsFormContext context;
    context.installation = &installation;
    context.preferences = &preferences;
    // The link and the counter records are fetched through lambdas on every call, so the form sees
    // a remote session that begins later. The service monitor is captured by reference and must
    // outlive the form.
    context.link = [&serviceMonitor] {
        return serviceMonitor.Link();
    };
    context.runDirectory = monitor::RunDirectoryFor(programDir);
    context.counters = [&serviceMonitor]() -> const monitor::CounterRecords& {
        return serviceMonitor.Records();
    };
    context.setPermanentMonitoring = std::move(setPermanentMonitoring);
    auto* form = new TStatisticsForm(std::move(context), group->Body());
    group->BodyLayout()->addWidget(form);
    panel.AddGroup(group);
    return form;
}

void OpenUserStatistics(QWidget& window) {
    auto* statistics = window.findChild<TStatisticsForm*>();
    if (!statistics)
        return;
    auto* form = window.findChild<TStatForm*>();
    if (!form) {
        StatFormContext context;
        // The dialog asks the monitor form for its source each time it needs one, so it follows
        // the form's switch between local and remote.
        context.source = [statistics]() -> monitor::MonitorSource& {
            return statistics->Source();
        };
        form = new TStatForm(std::move(context), &window);
    }
    // Runs on every open, so a reused dialog starts again at the first of this month through
    // today.
    form->ResetDates();
    form->exec();
}

void WireAccountStatistics(QWidget& window, ConsoleActions& actions, Installation& installation,
                           std::function<void()> showMonitor) {
    actions.OnTriggered(Command::Statistics, &window, [&window, &installation, showMonitor] {
        auto* tree = window.findChild<UserPanelBox*>(QStringLiteral("UserPanelBox"));
        QTreeWidgetItem* node = tree ? tree->currentItem() : nullptr;
        const TDomain* domain = node ? UserPanelBox::DomainOf(node) : nullptr;
        if (!domain)
            return;
        const std::string name = installation.Domains().GetDomainName(domain->Index);
        std::string account;
        if (UserPanelBox::KindOf(node) == NodeKind::Account) {
            const TUser* user = UserPanelBox::UserOf(node);
            if (!user || UserPanelBox::CategoryOf(node) != Category::Users)
                return;
            account = user->Record.FirstAlias() + "@" + name;
        } else if (UserPanelBox::KindOf(node) != NodeKind::Domain) {
            return;
        }
        // Showing the monitor builds it the first time.
        showMonitor();
        if (auto* statistics = window.findChild<TStatisticsForm*>())
            statistics->ShowVolumeFor(name, account);
    });
}

} // namespace kestrova
