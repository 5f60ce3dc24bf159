#include "support/MappedFile.h"

#include <csignal>
#include <mutex>
#include <sys/mman.h>

namespace kestrova {

namespace {

// The jump back of the guarded read running in this thread, if any.
thread_local sigjmp_buf* tJump = nullptr;

std::mutex& GuardMutex() {
    static std::mutex mutex;
    return mutex;
}
int gGuards = 0;               // guards alive, under GuardMutex()
struct sigaction gPrevious {}; // the handler before the first guard

void OnBusError(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = tJump) {
        tJump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a guarded read: what handled the signal before handles it.
    if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
        gPrevious.sa_sigaction(signal, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN &&
        gPrevious.sa_handler != nullptr) {
        gPrevious.sa_handler(signal);
        return;
    }
    // The default action: the faulting access runs again and ends the
    // process, as it would have without the guard.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)sigaction(SIGBUS, &fallback, nullptr);
}

} // namespace

MappedFile::~MappedFile() {
    Unmap();
}

bool MappedFile::Map(int fd, std::size_t length) {
    Unmap();
    if (length == 0)
        return true;
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return false;
    (void)::madvise(data, length, MADV_SEQUENTIAL);
    data_ = static_cast<uint8_t*>(data);
    size_ = length;
    return true;
}

void MappedFile::Unmap() {
    if (data_ != nullptr)
        (void)::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

MappedFile::Guard::Guard() {
    const std::lock_guard<std::mutex> lock(GuardMutex());
    if (gGuards++ > 0)
        return;
    struct sigaction ours {};
    ours.sa_sigaction = OnBusError;
    // Not blocked while it runs: the jump back leaves the handler without
    // restoring the signal mask.
    ours.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    (void)sigaction(SIGBUS, &ours, &gPrevious);
}

MappedFile::Guard::~Guard() {
    const std::lock_guard<std::mutex> lock(GuardMutex());
    if (--gGuards == 0)
        (void)sigaction(SIGBUS, &gPrevious, nullptr);
}

void MappedFile::Guard::Arm(sigjmp_buf* jump) {
    tJump = jump;
}

void MappedFile::Guard::Disarm() {
    tJump = nullptr;
}

} // namespace kestrova
