#pragma once
// Where a message trace window or command gets its sessions: the day logs of
// the local installation, or a Control service's through the link.

#include "monitor/trace/TraceSearch.h"
#include "store/accounts/AccountOperations.h"

#include <optional>

namespace kestrova {
class Installation;
}
namespace kestrova::remote {
class TCommUnit;
}

namespace kestrova::monitor {

class TraceSource {
public:
    virtual ~TraceSource() = default;
    // The sessions found, newest first, at most `limit` (0: all).
    virtual StoreResult<TraceResult> Search(const TraceQuery& query, std::size_t limit) = 0;
    // The session a key names, with its lines.
    virtual StoreResult<std::optional<TraceSession>> Session(const TraceKey& key) = 0;
};

class LocalTraceSource final : public TraceSource {
public:
    explicit LocalTraceSource(const Installation& installation) : installation_(installation) {}
    StoreResult<TraceResult> Search(const TraceQuery& query, std::size_t limit) override;
    StoreResult<std::optional<TraceSession>> Session(const TraceKey& key) override;

private:
    const Installation& installation_;
};

class RemoteTraceSource final : public TraceSource {
public:
    explicit RemoteTraceSource(remote::TCommUnit& link) : link_(link) {}
    StoreResult<TraceResult> Search(const TraceQuery& query, std::size_t limit) override;
    StoreResult<std::optional<TraceSession>> Session(const TraceKey& key) override;

private:
    remote::TCommUnit& link_;
};

} // namespace kestrova::monitor
