#pragma once
// What a process derives from an account file and keeps for the next call
// (the address index, the A-Z order): a few of them, by the file's host
// path, the one used longest ago dropped when a new one would exceed
// `Capacity`. Whoever finds one still checks it against the file; this
// table only keeps them. Safe to use from several threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

template <class T, std::size_t Capacity> class KeptByFile {
public:
    std::shared_ptr<const T> Find(const std::string& hostPath) {
        std::lock_guard lock(mutex_);
        for (Kept& kept : kept_) {
            if (kept.hostPath == hostPath) {
                kept.lastUse = ++clock_;
                return kept.value;
            }
        }
        return nullptr;
    }

    void Keep(const std::string& hostPath, std::shared_ptr<const T> value) {
        std::lock_guard lock(mutex_);
        for (Kept& kept : kept_) {
            if (kept.hostPath == hostPath) {
                kept.value = std::move(value);
                kept.lastUse = ++clock_;
                return;
            }
        }
        if (kept_.size() >= Capacity) {
            auto oldest =
                std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
                    return a.lastUse < b.lastUse;
                });
            kept_.erase(oldest);
        }
        kept_.push_back(Kept{hostPath, std::move(value), ++clock_});
    }

    void Forget(const std::string& hostPath) {
        std::lock_guard lock(mutex_);
        std::erase_if(kept_, [&](const Kept& kept) { return kept.hostPath == hostPath; });
    }

private:
    struct Kept {
        std::string hostPath;
        std::shared_ptr<const T> value;
        uint64_t lastUse = 0;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;
    uint64_t clock_ = 0;
};

} // namespace kestrova
