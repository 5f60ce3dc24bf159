// The POP3 and IMAP forms of a message from arbitrary bytes: any message put
// into the POP3 form and taken back is the same message, and any POP3 file
// gives an IMAP message without a crash.

#include "store/accounts/MailboxConversion.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string header = ImapHeaderDigits(0x5A8C6B21) + "\r\n";
    const std::string pop3 = ImapToPop3File(header + std::string(bytes));
    if (!pop3.ends_with(Pop3Terminator) || Pop3ToImapMessage(pop3) != bytes)
        __builtin_trap();
    (void)Pop3ToImapMessage(bytes);
    (void)ImapToPop3File(bytes);
    return 0;
}
