#pragma once
// A file mapped read-only, and reads from the mapping that survive the file
// being cut short by another process while they run.
//
// Touching a mapped page that no longer belongs to the file (another process
// truncated it) raises SIGBUS, which would end the process. Guarded() runs a
// piece of reading code under a handler that turns that signal, raised in
// this thread, into a false return. The reading code is abandoned where the
// signal struck, so it must only copy bytes into memory that is already
// there: no allocation, no locks, nothing whose destructor matters. A SIGBUS
// of any other origin goes to whatever handled it before.

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace kestrova {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first `length` bytes of an open descriptor, which the caller
    // keeps. False when the system refuses the mapping; a length of 0 maps
    // nothing and succeeds.
    [[nodiscard]] bool Map(int fd, std::size_t length);
    void Unmap();

    const uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

    // Runs `read(Data())`; false when it touched a page the file no longer
    // has, in which case it stopped there.
    template <class Read> [[nodiscard]] bool Guarded(Read&& read) const {
        Guard guard;
        sigjmp_buf jump;
        if (sigsetjmp(jump, 0) != 0) {
            guard.Disarm();
            return false;
        }
        guard.Arm(&jump);
        read(static_cast<const uint8_t*>(data_));
        guard.Disarm();
        return true;
    }

private:
    // Holds the SIGBUS handler installed for as long as any guard lives, and
    // points this thread's handler at the jump back.
    class Guard {
    public:
        Guard();
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        void Arm(sigjmp_buf* jump);
        void Disarm();
    };

    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kestrova
