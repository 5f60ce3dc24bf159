/*
 * Turns a failed save check into a message and the field the editor should point at. For account
 * saves the Characters check is examined field by field in a fixed order (mailbox name, alias
 * characters, alias items, mailbox path), so only the first failing field is reported; the other
 * checks map straight to a fixed sentence. Domain-name refusals are tested from the most specific
 * cause to the least, ending in a general sentence when none applies.
 */
#include "consolecore/SaveRefusal.h"

#include "store/domains/DomainNames.h"
#include "support/Strings.h"

#include <string_view>

namespace kestrova {

namespace {

// The first character of `text` that `allowed` refuses on its own, named
// with its 1-based position; nothing when every character passes.
template <typename Allowed>
std::optional<std::string> FirstRefusedCharacter(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (allowed(std::string_view(&ch, 1)))
            continue;
        const auto code = static_cast<unsigned char>(ch);
        // Printable ASCII is quoted; anything else, such as a tab or a byte of a multi-byte
        // character, is named by its code, so a leading tab gives "the character with code 9
        // (position 1) is not allowed.".
        const std::string shown = code >= 0x20 && code < 0x7f
                                      ? "the character \"" + std::string(1, ch) + "\""
                                      : "the character with code " + std::to_string(code);
        return shown + " (position " + std::to_string(i + 1) + ") is not allowed.";
    }
    return std::nullopt;
}

SaveRefusal Refusal(RefusedField field, std::string status) {
    return SaveRefusal{field, std::move(status)};
}

} // namespace

std::optional<SaveRefusal> DescribeSaveRefusal(AccountCheck check, const TAccountRecord& record) {
    // Other kinds have no mailbox name, so the username and mailbox path tests below are skipped
    // for them.
    const bool user = record.Kind() == AccountKindCode::User;
    const std::string alias = record.Alias();
    const std::string username = user ? record.User().Username() : std::string();
    switch (check) {
    case AccountCheck::Characters:
        // The mailbox name is tested before the alias, so a record bad in both reports only the
        // mailbox.
        if (user) {
            if (auto why = FirstRefusedCharacter(
                    username, [](std::string_view c) { return UsernameCharactersAllowed(c); }))
                return Refusal(RefusedField::Username, "Mailbox: " + *why);
        }
        if (auto why = FirstRefusedCharacter(
                alias, [](std::string_view c) { return AliasCharactersAllowed(c); }))
            return Refusal(RefusedField::Alias, "Alias: " + *why);
        if (!AliasItemsConfined(alias))
            return Refusal(RefusedField::Alias,
                           "Alias: an item made only of dots and blanks is not allowed.");
        if (user && !StoredPathConfined(record.User().MailboxPath()))
            return Refusal(RefusedField::MailboxPath,
                           "Mailbox Path: a part made only of dots, or a control character, is "
                           "not allowed.");
        // When none of these tests fails, no refusal is described.
        return std::nullopt;
    case AccountCheck::PasswordConfirmation:
        return Refusal(RefusedField::Confirmation,
                       "Confirm Password: it differs from the password.");
    case AccountCheck::MailboxAlias:
        // The alias is blamed when it is blank, even when it holds only whitespace; otherwise the
        // mailbox name is.
        if (Trim(alias).empty())
            return Refusal(RefusedField::Alias, "Alias: it must be filled.");
        return Refusal(RefusedField::Username, "Mailbox: it must be filled.");
    case AccountCheck::MailboxPasswordClash:
        return Refusal(RefusedField::Username,
                       "Mailbox: another account has this mailbox name with this password.");
    case AccountCheck::PasswordPolicy:
        return Refusal(RefusedField::Password, "Password: it does not meet the password policy.");
    case AccountCheck::AliasFree:
        return Refusal(RefusedField::Alias,
                       "Alias: another account of the domain already answers to it.");
    case AccountCheck::PasswordMissing:
        return Refusal(RefusedField::Password,
                       "Password: it must be filled, or \"No password (log-in disabled)\" "
                       "ticked.");
    }
    // Reached only for a check value outside the cases listed.
    return std::nullopt;
}

DomainSaveRefusal DescribeDomainNameRefusal(std::string_view typedName, bool duplicate) {
    const auto refusal = [](std::string why) {
        return DomainSaveRefusal{RefusedDomainField::Name, "Domain name: " + std::move(why)};
    };
    // Causes are tested in order: empty, a bad character, the length, the dot names, a duplicate.
    if (typedName.empty())
        return refusal("it must be filled.");
    // A blank is what was typed, though the editor would store "_".
    if (auto why = FirstRefusedCharacter(typedName, [](std::string_view c) {
            // A blank and "_" are refused here whatever DomainNameByteAllowed says; each view
            // holds one character, so c[0] is always present.
            return c[0] != ' ' && c[0] != '_' && DomainNameByteAllowed(c[0]);
        }))
        return refusal(*why);
    // Length is tested after the characters, so a long name that also has a bad character reports
    // the character.
    if (typedName.size() > DomainNameEditLimit)
        return refusal("it holds " + std::to_string(typedName.size()) + " characters; at most " +
                       std::to_string(DomainNameEditLimit) + " are allowed.");
    if (typedName == "." || typedName == "..")
        return refusal("\".\" and \"..\" are not allowed.");
    if (duplicate)
        return refusal("another domain already has this name.");
    // With no named cause found, the refusal still points at the name field.
    return refusal("it is not allowed.");
}

// The message is fixed; the refusal points at the administrator forward field.
DomainSaveRefusal DescribePrimaryAdminRefusal() {
    return DomainSaveRefusal{RefusedDomainField::AdminForward,
                             "Administrator e-mail: the primary domain needs its "
                             "administrator's address."};
}

} // namespace kestrova
