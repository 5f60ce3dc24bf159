// default.ini from arbitrary bytes: every text the templates take stays
// within its field, and the file is read without a crash.

#include "store/templates/Templates.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    const Templates t = ParseTemplates(std::string_view(reinterpret_cast<const char*>(data), size));
    namespace U = AccountFieldDef::User;
    for (const AccountField& f : {U::ExpirationNotificationFile, U::IncomingCopy, U::OutgoingCopy,
                                  U::ResponderFile, U::NTAccount}) {
        if (t.account.U8(f.offset) > f.capacity)
            __builtin_trap();
    }
    if (t.domain.DefaultAlias().size() > 255 || t.domain.ForwardUnknownTo().size() > 237)
        __builtin_trap();
    return 0;
}
