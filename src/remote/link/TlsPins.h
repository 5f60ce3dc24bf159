#pragma once
// The server certificates this user trusts for TLS links, learned on first
// use as SSH does: one line per server, "HOST:PORT SHA256:AB:CD:...", in a
// file of the user's configuration directory. kestrova-admin and the console
// share the file; a fingerprint that differs from the pinned one is refused.
//
// The file is KESTROVA_TLS_PINS when that is set, else
// $XDG_CONFIG_HOME/kestrova/tls-pins, else ~/.config/kestrova/tls-pins.

#include "support/Status.h"

#include <string>

namespace kestrova::remote {

class TlsPins {
public:
    // `path` empty: the default file above.
    explicit TlsPins(std::string path = {});
    static std::string DefaultPath();
    const std::string& Path() const { return path_; }

    enum class Check {
        Pinned,  // the fingerprint is the pinned one
        Unknown, // nothing is pinned for the server
        Changed, // another fingerprint is pinned: refuse
    };
    struct Result {
        Check check = Check::Unknown;
        std::string pinned; // the pinned fingerprint when Changed
    };
    // `server` is "HOST:PORT" (the host without regard to letter case).
    Result Lookup(const std::string& server, const std::string& fingerprint) const;
    // True when a fingerprint is pinned for `server`: the user has chosen TLS
    // toward it before.
    bool HasPin(const std::string& server) const;
    // Pins the fingerprint of a server that has none, under an exclusive
    // lock on the file; a failure when the file cannot be written or another
    // fingerprint was pinned meanwhile.
    Status Pin(const std::string& server, const std::string& fingerprint) const;

    // The texts the console and kestrova-admin show.
    std::string ChangedWarning(const std::string& server, const std::string& pinned,
                               const std::string& presented) const;
    std::string UnknownNotice(const std::string& server, const std::string& presented) const;

    static std::string ServerKey(const std::string& host, int port);

private:
    std::string path_;
};

} // namespace kestrova::remote
