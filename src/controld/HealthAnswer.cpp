/*
 * Builds the reply to the health-figures command from a caller-supplied source. The reply is one
 * buffer of fixed size: the first word is the status, and a bit mask says which groups of figures
 * were filled in. A group is written only when every figure in it is present, so a reader must
 * check the mask before it uses any field.
 */
#include "controld/HealthAnswer.h"

#include <algorithm>

namespace kestrova::controld {

namespace {

// 64-bit figures go low word first, as the history's times do.
void SetI64(remote::LinkBuffer& buffer, std::size_t offset, int64_t value) {
    // The value is split into two 32-bit halves: 0x0000000100000002 writes 2 at `offset` and 1 at
    // `offset + 4`, and a negative value goes as its two's-complement bits.
    const auto bits = static_cast<uint64_t>(value);
    buffer.SetI32(offset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    buffer.SetI32(offset + 4, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

} // namespace

std::optional<remote::LinkBuffer>
AnswerHealthFigures(const std::function<monitor::InstallationFigures()>& source) {
    namespace L = remote::layout::HealthFigures;
    remote::LinkBuffer reply(L::ReplySize);
    reply.SetI32(L::ReplyKnown, static_cast<int32_t>(remote::LinkCommand::HealthFigures));
    // Without a source the reply has only the command word and status 1, and no mask is written.
    if (!source) {
        reply.SetI32(0, 1);
        return reply;
    }
    const monitor::InstallationFigures figures = source();
    uint32_t present = 0;
    // Queue and disk figures each need both of their values; if one is missing, the whole group is
    // left out and its bit stays clear.
    if (figures.queueMessages && figures.queueBytes) {
        present |= L::QueueBit;
        SetI64(reply, L::QueueMessages, *figures.queueMessages);
        SetI64(reply, L::QueueBytes, *figures.queueBytes);
    }
    if (figures.mailDiskFree && figures.mailDiskSize) {
        present |= L::DiskBit;
        SetI64(reply, L::DiskFree, *figures.mailDiskFree);
        SetI64(reply, L::DiskSize, *figures.mailDiskSize);
    }
    if (figures.loginFailures) {
        present |= L::LoginFailuresBit;
        SetI64(reply, L::LoginFailures, static_cast<int64_t>(*figures.loginFailures));
    }
    // The certificate that expires first is the one to renew first.
    if (!figures.certificates.empty()) {
        const auto first = std::min_element(
            figures.certificates.begin(), figures.certificates.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
        present |= L::CertificateBit;
        SetI64(reply, L::CertificateExpiry, static_cast<int64_t>(first->second));
    }
    reply.SetI32(L::Present, static_cast<int32_t>(present));
    // Status 0 marks success only once the figures and the mask are in place.
    reply.SetI32(0, 0);
    return reply;
}

} // namespace kestrova::controld
