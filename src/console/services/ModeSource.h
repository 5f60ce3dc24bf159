#pragma once
// What a Tools window reads and changes follows the console's mode: the
// Control service's, through the link, while the console is connected to
// one; the local installation's otherwise. The source is made on first use
// and made again when the link it was made for is no longer the one in use.

#include <functional>
#include <memory>

namespace kestrova {

namespace remote {
class TCommUnit;
}

template <typename Source> class ModeSource {
public:
    using Link = std::function<remote::TCommUnit*()>;
    using MakeLocal = std::function<std::unique_ptr<Source>()>;
    using MakeRemote = std::function<std::unique_ptr<Source>(remote::TCommUnit&)>;

    ModeSource(Link link, MakeLocal makeLocal, MakeRemote makeRemote)
        : link_(std::move(link)), makeLocal_(std::move(makeLocal)),
          makeRemote_(std::move(makeRemote)) {}

    Source& Get() {
        remote::TCommUnit* link = link_ ? link_() : nullptr;
        if (!source_ || link != madeFor_) {
            source_ = link ? makeRemote_(*link) : makeLocal_();
            madeFor_ = link;
        }
        return *source_;
    }

private:
    Link link_;
    MakeLocal makeLocal_;
    MakeRemote makeRemote_;
    std::unique_ptr<Source> source_;
    remote::TCommUnit* madeFor_ = nullptr;
};

// Shows a window that may be open already, in front and active.
template <typename Window> Window* ShowInFront(Window* window) {
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace kestrova
