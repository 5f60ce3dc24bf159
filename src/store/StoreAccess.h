#pragma once
// The store access layer: the one set of operations through which the
// console and the command-line tool read and write configuration data. Each
// operation has a local back end (files of an installation, or the account
// database library) and a remote one (commands to a Control service), so the
// same caller works on either.

#include "support/Status.h"

namespace kestrova {

class StoreAccess {
public:
    virtual ~StoreAccess() = default;

    // Reads the global settings record into the installation's record.
    virtual Status LoadSettingsRecord() = 0;
    // Stores the installation's settings record (locally settings.cfg and
    // domains.cfg).
    virtual Status StoreSettingsRecord() = 0;
};

} // namespace kestrova
