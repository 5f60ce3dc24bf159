#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "remote/client/AccountPagesClient.h"
#include "store/accounts/MailboxUsage.h"
#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "support/PathForm.h"

#include "console/services/ConsoleServices.h"
#include <QCoreApplication>
#include <QPointer>
#include <QThread>

// The over-quota mark of the Accounts tree. The record holds a User's limit
// but not what its mailbox holds, and the server keeps that size nowhere:
// the mailbox directories of a listed page's limited Users are walked off
// the window thread, and the sizes are kept while their folders do not
// change (MailboxUsage.h), so a page listed again costs one stat per folder.
// Through the link the Control service measures its own mailboxes (4157):
// the request goes out behind whatever the window asked before it, and the
// marks come when its answer does; the window waits for nothing.

namespace kestrova {

namespace {

struct Measured {
    int32_t position = -1;
    uint32_t fingerprint = 0;
    TAccountRecord record;
    std::string hostDirectory;
};

} // namespace

void AccountsSection::MeasureMailboxes(const TDomain& domain) {
    // Over the link the mailboxes are the served machine's: measured there.
    if (RemoteMode()) {
        MeasureRemoteMailboxes(domain);
        return;
    }
    std::vector<Measured> work;
    for (const auto& user : domain.Accounts) {
        if (user->Position < 0 || user->Record.Kind() != AccountKindCode::User)
            continue;
        const auto u = user->Record.User();
        if (!u.LimitMailbox() || u.MailboxLimit() <= 0)
            continue;
        const auto directory =
            MailboxDirectory(context_.services.CurrentInstallation(), user->Record);
        if (!directory)
            continue;
        work.push_back({user->Position, RecordFingerprint(user->Record.Bytes()), user->Record,
                        ToHostPath(*directory)});
    }
    if (work.empty())
        return;
    if (!usage_)
        usage_ = std::make_shared<MailboxUsageCache>();
    if (!stopMeasuring_)
        stopMeasuring_ = std::make_shared<std::atomic<bool>>(false);
    // Finished walks leave the list as the next one starts.
    std::erase_if(measuring_, [](QThread* thread) {
        if (!thread->isFinished())
            return false;
        delete thread;
        return true;
    });
    QPointer<AccountsSection> self(this);
    const int32_t domainIndex = domain.Index;
    QThread* thread = QThread::create([self, domainIndex, work = std::move(work), cache = usage_,
                                       stop = stopMeasuring_] {
        std::vector<std::tuple<int32_t, uint32_t, std::string>> marks;
        for (const Measured& m : work) {
            if (stop->load())
                return;
            const auto usage = cache->Measure(m.hostDirectory);
            marks.emplace_back(m.position, m.fingerprint,
                               usage ? OverQuotaMark(m.record, *usage) : std::string());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, domainIndex, marks = std::move(marks)] {
                if (self)
                    self->ApplyUsageMarks(domainIndex, marks);
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("MailboxUsage"));
    measuring_.push_back(thread);
    thread->start(QThread::LowPriority);
}

void AccountsSection::MeasureRemoteMailboxes(const TDomain& domain) {
    remote::TCommUnit* link = context_.services.Link();
    if (!link || !link->LinkIsUp())
        return;
    struct Asked {
        int32_t position = -1;
        uint32_t fingerprint = 0;
        TAccountRecord record;
    };
    std::vector<Asked> asked;
    std::vector<std::string> names;
    for (const auto& user : domain.Accounts) {
        if (user->Position < 0 || user->Record.Kind() != AccountKindCode::User)
            continue;
        const auto u = user->Record.User();
        if (!u.LimitMailbox() || u.MailboxLimit() <= 0)
            continue;
        const std::string alias = user->Record.Alias();
        const std::string first = alias.substr(0, alias.find(';'));
        if (first.empty() || first.size() > 255)
            continue;
        asked.push_back({user->Position, RecordFingerprint(user->Record.Bytes()), user->Record});
        names.push_back(first);
        if (names.size() == static_cast<std::size_t>(remote::layout::MailboxUsage::MaxCount))
            break;
    }
    if (names.empty())
        return;
    QPointer<AccountsSection> self(this);
    const int32_t domainIndex = domain.Index;
    const std::string name = DomainName(domain);
    link->Post(remote::MailboxUsageRequest(name, names),
               [self, domainIndex, asked = std::move(asked)](std::optional<remote::LinkBuffer> reply) {
                   // Runs on the link's worker: the marks are made here, and
                   // the tree takes them on the window's thread.
                   const auto answers = remote::ReadMailboxUsageReply(reply, asked.size());
                   if (!answers)
                       return; // an older service, or the link broke: no marks
                   std::vector<std::tuple<int32_t, uint32_t, std::string>> marks;
                   for (std::size_t i = 0; i < asked.size(); ++i) {
                       const auto& usage = (*answers)[i];
                       marks.emplace_back(asked[i].position, asked[i].fingerprint,
                                          usage ? OverQuotaMark(asked[i].record, *usage)
                                                : std::string());
                   }
                   QMetaObject::invokeMethod(
                       qApp,
                       [self, domainIndex, marks = std::move(marks)] {
                           if (self)
                               self->ApplyUsageMarks(domainIndex, marks);
                       },
                       Qt::QueuedConnection);
               });
}

void AccountsSection::ApplyUsageMarks(
    int32_t domainIndex, const std::vector<std::tuple<int32_t, uint32_t, std::string>>& marks) {
    for (const auto& domain : domains_) {
        if (domain->Index != domainIndex || !domain->Loaded)
            continue;
        const std::string name = DomainName(*domain);
        for (const auto& [position, fingerprint, mark] : marks) {
            for (const auto& user : domain->Accounts) {
                // The same record at the same place: the size was its own.
                if (user->Position != position ||
                    RecordFingerprint(user->Record.Bytes()) != fingerprint ||
                    user->UsageMark == mark)
                    continue;
                user->UsageMark = mark;
                if (QTreeWidgetItem* node = tree_->NodeOfUser(user.get()))
                    tree_->UpdateAccountNode(node, name);
            }
        }
    }
}

void AccountsSection::StopMeasuring() {
    if (stopMeasuring_)
        stopMeasuring_->store(true);
    for (QThread* thread : measuring_) {
        thread->wait();
        delete thread;
    }
    measuring_.clear();
}

} // namespace kestrova
