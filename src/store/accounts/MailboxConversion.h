#pragma once
// Conversion of a user's mailbox between the two ways the mail server stores
// messages, for when the account type changes between POP3 and IMAP.
//
// POP3: files "NAME.tmp" directly in the mailbox directory, each the message
// as it goes over the wire (lines starting with "." doubled) followed by the
// five bytes CR LF "." CR LF.
// IMAP: files "NAME-HEADER.imap" in the mailbox's "inbox" folder, each a
// first line of 24 hexadecimal digits (16 zeros and the file's DOS date and
// time) with CR LF, then the message as it is.
//
// Every converted message is written under a temporary name and renamed into
// place when complete, so a stopped conversion never leaves half a message
// under a name the server reads (a conversion that was killed leaves its
// temporary file, which the next conversion removes). The source files are
// kept. Nothing is
// followed through a symbolic link: a message file or "inbox" that is a link
// is skipped.

#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class MailboxForm : uint8_t { POP3, IMAP };

// The form a MailboxType (0 POP3, 1 IMAP & POP3, 2 IMAP) stores messages in.
constexpr MailboxForm MailboxFormOf(uint8_t mailboxType) {
    return mailboxType == 0 ? MailboxForm::POP3 : MailboxForm::IMAP;
}

inline constexpr std::string_view Pop3MessageExtension = ".tmp";
inline constexpr std::string_view ImapMessageExtension = ".imap";
inline constexpr std::string_view ImapInboxFolder = "inbox";
inline constexpr std::string_view Pop3Terminator = "\r\n.\r\n";

// The first line of an IMAP message file without its line end: 16 zeros and
// the DOS date and time as 8 upper-case hexadecimal digits.
std::string ImapHeaderDigits(uint32_t dosDateTime);

// The file names (not paths) of the messages of `form` in the mailbox
// directory `mailboxDir` (a host path), sorted; regular files only.
std::vector<std::string> MailboxMessages(const std::string& mailboxDir, MailboxForm form);

struct MailboxConversionResult {
    int converted = 0; // messages written in the new form
    int skipped = 0;   // message files that could not be read (or are links)
    bool cancelled = false;
};

// Called before each message with the number done and the total; returning
// false stops the conversion before that message.
using MailboxConversionProgress = std::function<bool(int done, int total)>;

// Converts every message of the form `from` in `mailboxDir` into the other
// form. A failure to write (the inbox cannot be made, the disk is full) stops
// the conversion with a message; what was converted before stays.
Status ConvertMailbox(const std::string& mailboxDir, MailboxForm from,
                      MailboxConversionResult& result,
                      const MailboxConversionProgress& progress = {});

// The byte transformations, for a whole message in memory.
// POP3 file → the message an IMAP file holds after its header line.
std::string Pop3ToImapMessage(std::string_view pop3File);
// IMAP file (with its header line) → the POP3 file.
std::string ImapToPop3File(std::string_view imapFile);

} // namespace kestrova
