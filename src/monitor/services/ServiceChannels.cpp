/*
 * Encodes the channel requests as i32 words followed by their arguments, and runs each one over a
 * TPipeClient. A message or counter query gets one short connection; session lists use a kept pair
 * of connections. That pair is opened, used and dropped under the installation-copy store lock,
 * which CloseSessionPipes also takes.
 */
#include "monitor/services/ServiceChannels.h"

#include "monitor/services/ServiceTable.h"
#include "support/ByteRecord.h"
#include "support/LockTable.h"

namespace kestrova::monitor {

namespace {

void AppendI32(std::string& bytes, int32_t value) {
    uint8_t word[4];
    WriteI32(word, value);
    bytes.append(reinterpret_cast<const char*>(word), 4);
}

} // namespace

// Sixteen bytes: the request code, which says whether an answer is wanted, then the message and
// its two parameters.
std::string MessageRequest(bool wantAnswer, int32_t message, int32_t first, int32_t second) {
    std::string bytes;
    AppendI32(bytes, wantAnswer ? PipeRequest::SendMessage : PipeRequest::PostMessage);
    AppendI32(bytes, message);
    AppendI32(bytes, first);
    AppendI32(bytes, second);
    return bytes;
}

std::string CountersRequest(uint8_t selector) {
    std::string bytes;
    AppendI32(bytes, PipeRequest::Counters);
    bytes += static_cast<char>(selector);
    return bytes;
}

std::string SessionsRequest() {
    std::string bytes;
    AppendI32(bytes, PipeRequest::Sessions);
    return bytes;
}

bool ServiceChannels::ChannelAnswers(int index) const {
    // Opens a connection and closes it at once; a successful connect is the whole test.
    return TPipeClient(place_, ServicePipeName(index)).Connected();
}

int32_t ServiceChannels::PipeMessage(int index, int32_t message, int32_t first, int32_t second,
                                     bool wantAnswer) const {
    TPipeClient pipe(place_, ServicePipeName(index));
    if (!pipe.WriteText(MessageRequest(wantAnswer, message, first, second)))
        return 0;
    if (!wantAnswer)
        return 1;
    std::string answer;
    // A failed or short read gives 0, which a caller cannot tell apart from a service answering 0.
    if (!pipe.ReadText(answer, 4, kPipeAnswerLimit) || answer.size() < 4)
        return 0;
    return ReadI32(reinterpret_cast<const uint8_t*>(answer.data()));
}

bool ServiceChannels::PipeQueryCounters(int index, uint8_t selector,
                                        TServiceCounters& record) const {
    TPipeClient pipe(place_, ServicePipeName(index));
    if (!pipe.WriteText(CountersRequest(selector)))
        return false;
    std::string answer;
    if (!pipe.ReadText(answer, TServiceCounters::Size, kPipeAnswerLimit))
        return false;
    record.CopyAnswer(answer);
    return true;
}

void ServiceChannels::PipeQuerySessions(SessionPipes& pipes, std::string& text) const {
    text.clear();
    // The POP3 channel is tried only when the SMTP one does not answer; one live service is enough
    // to go on.
    const bool smtpUp = ChannelAnswers(static_cast<int>(ServiceIndex::Smtp));
    if (!smtpUp && !ChannelAnswers(static_cast<int>(ServiceIndex::Pop3)))
        return;
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    const std::string request = SessionsRequest();
    for (auto* slot : {&pipes.smtp, &pipes.pop3}) {
        // The pipe is named after service index 0 for the SMTP slot and index 1 for the POP3 slot.
        const int index = slot == &pipes.smtp ? 0 : 1;
        if (!*slot)
            *slot = std::make_unique<TPipeClient>(place_, ServicePipeName(index));
        if (!(*slot)->WriteText(request)) {
            slot->reset(); // the next request opens a new connection
            continue;
        }
        // Each list is trimmed below to whole records of 351 bytes: a block of 800 bytes keeps
        // 702, two records, and drops the 98-byte tail.
        std::string block;
        if (!(*slot)->ReadCountedText(block)) {
            // A service that stops while the request is on its way takes the
            // request and closes; where the answer stood in the stream is
            // unknown now, so the connection is not used again.
            slot->reset();
            continue;
        }
        // Whole records only: a tail of one service's list would shift every
        // record of the next one.
        text.append(block, 0, block.size() - block.size() % kSessionRecordSize);
    }
}

void CloseSessionPipes(SessionPipes& pipes) {
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    pipes.smtp.reset();
    pipes.pop3.reset();
}

} // namespace kestrova::monitor
