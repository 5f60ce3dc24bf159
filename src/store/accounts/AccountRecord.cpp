/*
 * Implements the record's out-of-line helpers: splitting ";"-packed texts, packing and unpacking a
 * mailing list's Reply-To:/From: handling and member source, turning the kind byte into an
 * AccountKind, naming an account's numbered files and counting days for a calendar date. The list
 * functions work on raw AccountBytes through MailingListView, so the record's views can call them.
 * WriteListHeaders ends by calling ReadListHeaders, so its result is what was actually stored.
 */
#include "store/accounts/AccountRecord.h"

#include "store/accounts/AccountKinds.h"
#include "support/Strings.h"

namespace kestrova {

// Without ";" find gives npos, and substr(0, npos) keeps the whole text.
std::string FirstPart(std::string_view text) {
    return std::string(text.substr(0, text.find(';')));
}

std::string SecondPart(std::string_view text) {
    const std::size_t at = text.find(';');
    return at == std::string_view::npos ? std::string() : std::string(text.substr(at + 1));
}

bool DirectDeliveryIn(std::string_view imapDelivery) {
    return GetField(imapDelivery, 1, ';').find('1') != std::string::npos;
}

// --- Mailing list packing ----------------------------------------------------

ListHeaderHandling ReadListHeaders(const AccountBytes& record) {
    const MailingListView<false> list(&record);
    ListHeaderHandling h;
    // The selector decides which header each set flag refers to. With a non-zero selector the
    // sender flag means From: and the value means Reply-To:. With 0 the two swap.
    const bool fromSelector = list.HeaderSelector() != 0;
    ListHeaderChoice& senderHeader = fromSelector ? h.from : h.replyTo;
    ListHeaderChoice& valueHeader = fromSelector ? h.replyTo : h.from;
    if (list.HeaderSenderSet())
        senderHeader = ListHeaderChoice::Sender;
    if (list.HeaderValueSet()) {
        valueHeader = ListHeaderChoice::Value;
        (fromSelector ? h.replyToValue : h.fromValue) = list.HeaderValue();
    }
    return h;
}

ListHeaderHandling WriteListHeaders(AccountBytes& record, const ListHeaderHandling& wanted) {
    const MailingListView<true> list(&record);
    using C = ListHeaderChoice;
    // Selector 0: the sender goes into Reply-To:, the value into From:.
    // Selector 1: the sender goes into From:, the value into Reply-To:.
    const bool senderToFrom = wanted.from == C::Sender;
    // The negation keeps the sender on one header only: when both choices ask for Sender, From:
    // takes it and Reply-To: is left unset.
    const bool senderToReplyTo = !senderToFrom && wanted.replyTo == C::Sender;
    const bool valueToFrom = wanted.from == C::Value;
    const bool valueToReplyTo = !valueToFrom && wanted.replyTo == C::Value;

    // Both halves must agree on the selector. From: wins where they do not:
    // a From: sender needs selector 1, a From: value selector 0.
    uint8_t selector = list.HeaderSelector() != 0 ? 1 : 0;
    bool senderSet = false;
    bool valueSet = false;
    // Example: from=Value and replyTo=Sender make valueToFrom and senderToReplyTo true. This gives
    // selector 0, both flags set and fromValue stored as HeaderValue.
    if (senderToFrom) {
        selector = 1;
        senderSet = true;
        valueSet = valueToReplyTo;
    } else if (valueToFrom) {
        selector = 0;
        valueSet = true;
        senderSet = senderToReplyTo;
    } else if (senderToReplyTo) {
        selector = 0;
        senderSet = true;
    } else if (valueToReplyTo) {
        selector = 1;
        valueSet = true;
    }
    list.SetHeaderSelector(selector);
    list.SetHeaderSenderSet(senderSet);
    list.SetHeaderValueSet(valueSet);
    if (valueSet)
        list.SetHeaderValue(selector == 0 ? wanted.fromValue : wanted.replyToValue);
    // Reading back shows the caller which wanted choices were dropped.
    return ReadListHeaders(record);
}

ListMembers ReadListMembers(const AccountBytes& record) {
    const MailingListView<false> list(&record);
    ListMembers m;
    const std::string members = list.Members();
    // Example: "dsn,user,pw,select a,b;allow.txt" gives odbc "dsn", "user", "pw", query "select
    // a,b" and allowFile "allow.txt". Only the first three commas split the text. With fewer
    // commas the loop breaks early and query stays empty.
    if (list.Source() == 5) {
        const std::size_t lastSemicolon = members.rfind(';');
        const std::string head = members.substr(0, lastSemicolon);
        if (lastSemicolon != std::string::npos)
            m.allowFile = members.substr(lastSemicolon + 1);
        std::size_t from = 0;
        for (int i = 0; i < 3; ++i) {
            const std::size_t comma = head.find(',', from);
            if (comma == std::string::npos) {
                m.odbc[i] = head.substr(from);
                from = head.size();
                break;
            }
            m.odbc[i] = head.substr(from, comma - from);
            from = comma + 1;
        }
        if (from < head.size())
            m.query = head.substr(from);
    } else {
        // Any other source is "listfile;allow", and a text without ";" is all list file.
        m.listFile = FirstPart(members);
        m.allowFile = SecondPart(members);
    }
    return m;
}

void WriteListMembers(AccountBytes& record, const ListMembers& m) {
    const MailingListView<true> list(&record);
    // The joins mirror ReadListMembers, so an unpacked value written back unchanged packs to the
    // same layout.
    if (list.Source() == 5)
        list.SetMembers(m.odbc[0] + "," + m.odbc[1] + "," + m.odbc[2] + "," + m.query + ";" +
                        m.allowFile);
    else
        list.SetMembers(m.listFile + ";" + m.allowFile);
}

// --- The record --------------------------------------------------------------

AccountKind TAccountRecord::KindOf() const {
    // The ListServerFlag byte goes to the lookup with the kind byte because kind 1 covers both
    // Mailing List and List Server.
    const AccountKindInfo* info =
        FindAccountKind(Kind(), U8(AccountFieldDef::MailingList::ListServerFlag.offset));
    return info ? info->kind : AccountKind::Unknown;
}

void TAccountRecord::SetKindOf(AccountKind kind) {
    const AccountKindInfo* info = FindAccountKind(kind);
    if (!info)
        return;
    SetKind(info->code);
    // A negative listServerFlag in the kind table means the kind has no flag, so the byte is
    // carried along untouched.
    if (info->listServerFlag >= 0)
        MailingList().SetListServerFlag(static_cast<uint8_t>(info->listServerFlag));
}

void TAccountRecord::SetAntiSpamFilterOn(bool on) {
    // Switching on keeps a stored non-zero value (for example 3) and writes 1 only over 0.
    if (!on)
        SetAntiSpamFilter(0);
    else if (AntiSpamFilter() == 0)
        SetAntiSpamFilter(1);
}

void TAccountRecord::SetNameComment(std::string_view name, std::string_view comment) {
    std::string text(name);
    text += ';';
    text += comment;
    SetNameComment(text);
}

std::vector<std::string> TAccountRecord::Aliases() const {
    return SplitList(Alias(), ';');
}

std::string TAccountRecord::FirstAlias() const {
    return Trim(FirstPart(Alias()));
}

std::string TAccountRecord::OwnFile() const {
    const AccountKindInfo* info = FindAccountKind(KindOf());
    return info && info->ownFile ? FieldText(*this, *info->ownFile) : std::string();
}

std::optional<std::string> AccountFileName(std::string_view domain, int number,
                                           std::string_view extension) {
    // The number is padded to five digits, so 99999 is the largest. Example: "ex.com", 42, ".sr"
    // gives "ex.com\00042.sr".
    if (number < 0 || number > 99999)
        return std::nullopt;
    return std::string(domain) + "\\" + PadLeft(std::to_string(number), 5, '0') +
           std::string(extension);
}

std::optional<double> DateFromCalendar(int year, int month, int day) {
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    // Gregorian leap rule: 2000 is a leap year and 1900 is not, so 1900-02-29 returns nothing.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > monthDays)
        return std::nullopt;
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long unixDays = static_cast<long long>(era) * 146097 + doe - 719468;
    // 1899-12-30 is 25569 days before 1970-01-01.
    return static_cast<double>(unixDays + 25569);
}

} // namespace kestrova
