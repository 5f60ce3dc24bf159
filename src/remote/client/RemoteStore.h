#pragma once
// The remote back end of the store access layer: every operation is one
// command exchange with a Control service over a TCommUnit link that is
// open and logged in. The installation object holds the client's copies of
// the settings record and the domain table, which the settings and domain
// operations keep in step with the server.
//
// A failure says which: the link broke (the link is then down), the reply
// could not be read, or the server answered with a non-zero status.

#include "remote/link/CommUnit.h"
#include "store/install/StoreAccess.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

// The failure text of a non-zero reply status.
inline constexpr std::string_view kRemoteOperationError =
    "Remote operation error. Please, make sure you have the latest version.";
inline constexpr std::string_view kIncompatibleServer = "Incompatible version of the server";

// The reply status of a write by position whose position no longer holds the
// record the client loaded (the fingerprint sent with 4102, 4104, 4105 and
// 4107, or the name sent with 4101): nothing was changed. A client that sends
// no fingerprint never sees it.
inline constexpr int32_t kStaleRecordStatus = 2;

// The refusal of a settings save whose fields another program changed to
// other values since this side read them: nothing was stored.
inline constexpr std::string_view kStaleSettingsMessage =
    "The settings were changed by another program since they were read; nothing was saved. "
    "Load them again and repeat the change.";

// One exchange whose reply must hold at least `replySize` bytes and, when
// `checkStatus`, a zero status word; a broken link, a short reply or a
// refusal is a failure with its reason.
StoreResult<LinkBuffer> RunCommand(TCommUnit& link, const LinkBuffer& request,
                                   std::size_t replySize, bool checkStatus = true,
                                   std::size_t maxReply = 0);

// The bindings and settings of one domain, as GetDomainBindings and
// ReadDomainConfig give them; each read keeps its own status.
struct DomainDetails {
    std::string bindings;
    Status bindingsRead = Status::Ok();
    TDomainConfig config;
    Status configRead = Status::Ok();
};

// The details of domains 0 to details.size() - 1 (each `config` holds the
// caller's defaults on entry) through `store`: one operation after the other,
// or, for a remote store, all in one pipelined run. Fails only when the store
// could not answer at all.
Status ReadDomainDetails(StoreAccess& store, std::vector<DomainDetails>& details);

class RemoteStore final : public StoreAccess {
public:
    RemoteStore(Installation& installation, TCommUnit& link)
        : installation_(installation), link_(link) {}

    // The version text the server sent with the last settings read.
    const std::string& ServerVersion() const { return serverVersion_; }

    Status LoadSettingsRecord() override;
    Status StoreSettingsRecord() override;

    Status RefreshDomainTable() override;
    Status AddDomainToBackend(std::string_view name) override;
    Status RenameDomain(std::string_view oldName, std::string_view newName) override;
    Status AddDomain(std::string_view name, const TDomainConfig& record,
                     std::string_view bindings) override;
    Status DeleteDomain(int32_t index, std::string_view expectedName = {}) override;
    Status DeleteDomainFiles(int32_t index, std::string_view expectedName = {}) override;
    Status ReadDomainConfig(int32_t index, TDomainConfig& record) override;
    Status WriteDomainConfig(int32_t index, const TDomainConfig& record) override;
    Status GetDomainBindings(int32_t index, std::string& bindings) override;
    Status SetDomainBindings(int32_t index, std::string_view bindings) override;
    Status MakeDomainPrimary(int32_t index) override;
    // All domains' details in one pipelined run (see ReadDomainDetails).
    Status ReadDomainDetails(std::vector<DomainDetails>& details);

    Status OpenAccounts(std::string_view domain, AccountListing& listing,
                        const AccountListingOptions& options = {}) override;
    StoreResult<std::optional<FoundAccount>> FindAccount(std::string_view address,
                                                         bool useCache = false) override;
    StoreResult<std::optional<int32_t>> FindAccountPosition(int32_t domainIndex,
                                                            std::string_view aliases) override;
    StoreResult<int32_t> SaveAccount(int32_t domainIndex, const TAccountRecord& record,
                                     int32_t position, uint32_t expected = 0) override;
    Status DeleteAccount(int32_t domainIndex, int32_t position, uint32_t expected = 0) override;
    StoreResult<bool> IsAliasFree(std::string_view domain, std::string_view aliases) override;
    // Appends the record only while no account of the domain answers to its
    // alias, the check and the append in one step of the server's writer
    // (StaleAccountMessage when the alias is taken). A server older than
    // this check appends without it.
    StoreResult<int32_t> AddAccountWhileAliasFree(int32_t domainIndex,
                                                  const TAccountRecord& record);
    StoreResult<bool> MailboxPasswordClash(std::string_view user, std::string_view password,
                                           std::string_view aliases, int32_t domainIndex) override;
    StoreResult<int32_t> CountUserAccounts(std::string_view domain) override;

    StoreResult<int32_t> ReadRemoteAccount(int32_t position, TRemoteAccountRecord& record) override;
    StoreResult<int32_t> WriteRemoteAccount(const TRemoteAccountRecord& record, int32_t position,
                                            uint32_t expected = 0) override;
    Status DeleteRemoteAccount(int32_t position, uint32_t expected = 0) override;

private:
    StoreResult<LinkBuffer> Run(const LinkBuffer& request, std::size_t replySize,
                                bool checkStatus = true, std::size_t maxReply = 0) {
        return RunCommand(link_, request, replySize, checkStatus, maxReply);
    }

    // Domain add as a server from before 4150 takes it: several commands.
    Status AddDomainInSteps(std::string_view name, const TDomainConfig& record,
                            std::string_view bindings);

    // The domain table question, and taking its answer as the table here.
    LinkBuffer DomainTableRequest() const;
    Status TakeDomainTable(const LinkBuffer& reply);

    // The position near `hint` of the first account with exactly these
    // aliases, from one pipelined look at the records around it.
    StoreResult<std::optional<int32_t>> PositionNear(const std::string& domain,
                                                     std::string_view aliases, int32_t hint);

    // 4098 with the whole record: for a server from before 4144, and only
    // while the server's record is still the one this side read.
    Status StoreWholeSettingsRecord();

    Installation& installation_;
    TCommUnit& link_;
    std::string serverVersion_;
    // The settings record's bytes as the last settings read brought them:
    // what a save's change is measured against (empty: nothing read yet).
    std::string settingsRead_;
    // The domain table as it arrived, and the link's request count then: a
    // refresh with nothing sent since (the one after loading the settings)
    // asks the server nothing.
    std::string tableBytes_;
    uint64_t tableMark_ = 0;
    bool tableFresh_ = false;
    // Where the server said the last account it found lies.
    struct PositionHint {
        std::string domain;
        std::string aliases;
        int32_t position = -1;
        uint64_t mark = 0; // the link's request count when it arrived
    };
    std::optional<PositionHint> hint_;
};

} // namespace kestrova::remote
