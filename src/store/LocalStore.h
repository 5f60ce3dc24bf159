#pragma once
// The local back end of the store access layer: the files of one installation.

#include "store/StoreAccess.h"

namespace kestrova {

class Installation;

class LocalStore final : public StoreAccess {
public:
    explicit LocalStore(Installation& installation) : installation_(installation) {}

    Status LoadSettingsRecord() override;
    Status StoreSettingsRecord() override;

private:
    Installation& installation_;
};

} // namespace kestrova
