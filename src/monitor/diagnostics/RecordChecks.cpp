/*
 * Checks the syntax of SPF and DMARC TXT texts and returns a sentence naming the first problem, or
 * an empty string. Both checks split the text with Words and skip the first piece, the version tag
 * that IsSpfRecord or IsDmarcRecord has already accepted. Each remaining term is then tested
 * against the names each format knows. SPF also needs an "all" or "redirect=" term somewhere, and
 * DMARC needs a "p=" tag.
 */
#include "monitor/diagnostics/RecordChecks.h"

#include "support/Strings.h"

#include <arpa/inet.h>
#include <vector>

namespace kestrova::monitor {

namespace {

// Each piece is trimmed and empty ones are dropped, so "a; ;b;" gives {"a", "b"}. The loop runs
// while at <= size so the last piece is read, and at = end + 1 then passes the size.
std::vector<std::string> Words(std::string_view text, char separator) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find(separator, at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string word = Trim(text.substr(at, end - at));
        if (!word.empty())
            words.push_back(word);
        at = end + 1;
    }
    return words;
}

bool ValidNetwork(const std::string& text, int family) {
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    unsigned char buffer[16];
    if (inet_pton(family, address.c_str(), buffer) != 1)
        return false;
    if (slash == std::string::npos)
        return true;
    const auto bits = ParseInt(text.substr(slash + 1));
    return bits && *bits >= 0 && *bits <= (family == AF_INET ? 32 : 128);
}

} // namespace

bool IsSpfRecord(std::string_view text) {
    const std::string lower = LowerCase(text);
    // The text is not trimmed here, so a leading space fails. A space must follow the tag, so
    // "v=spf1x" fails.
    return lower == "v=spf1" || lower.starts_with("v=spf1 ");
}

bool IsDmarcRecord(std::string_view text) {
    const std::string lower = LowerCase(Trim(text));
    // The character after "v=dmarc1" must be the end, ';' or a space, so "v=DMARC1x" is refused.
    return lower.starts_with("v=dmarc1") &&
           (lower.size() == 8 || lower[8] == ';' || lower[8] == ' ');
}

std::string SpfProblem(std::string_view text) {
    if (!IsSpfRecord(text))
        return "it does not start with \"v=spf1\"";
    const auto terms = Words(text, ' ');
    bool ends = false;
    for (std::size_t i = 1; i < terms.size(); ++i) {
        std::string term = LowerCase(terms[i]);
        if (term.starts_with("redirect=") || term.starts_with("exp=")) {
            // A modifier with nothing after '=' is refused; only redirect counts as an ending, exp
            // does not.
            if (term.find('=') + 1 == term.size())
                return "\"" + terms[i] + "\" names no domain";
            ends = ends || term.starts_with("redirect=");
            continue;
        }
        // The qualifier is stripped so "-all" and "all" are checked alike.
        if (!term.empty() && (term[0] == '+' || term[0] == '-' || term[0] == '~' || term[0] == '?'))
            term.erase(0, 1);
        const auto colon = term.find(':');
        const std::string name = term.substr(0, std::min(colon, term.find('/')));
        const std::string value = colon == std::string::npos ? "" : term.substr(colon + 1);
        if (name == "all") {
            // "all" takes nothing after it, so "-all:x" is refused.
            if (term != "all")
                return "\"" + terms[i] + "\" takes no value";
            // Terms after "all" are still checked, so a bad term after it is still reported.
            ends = true;
        } else if (name == "ip4" || name == "ip6") {
            if (!ValidNetwork(value, name == "ip4" ? AF_INET : AF_INET6))
                return "\"" + terms[i] + "\" is not a valid address or network";
        } else if (name == "include" || name == "exists") {
            if (value.empty())
                return "\"" + terms[i] + "\" names no domain";
        } else if (name != "a" && name != "mx" && name != "ptr") {
            return "\"" + terms[i] + "\" is not an SPF term";
        }
    }
    if (!ends)
        return "it ends without an \"all\" or \"redirect=\" term, so it says nothing about "
               "other senders";
    return {};
}

std::string DmarcProblem(std::string_view text) {
    if (!IsDmarcRecord(text))
        return "it does not start with \"v=DMARC1\"";
    const auto tags = Words(text, ';');
    std::string policy;
    for (std::size_t i = 1; i < tags.size(); ++i) {
        const auto equals = tags[i].find('=');
        // Every tag after the version must have an '='; tag and value are compared in lower case.
        if (equals == std::string::npos)
            return "\"" + tags[i] + "\" is not a tag=value pair";
        const std::string tag = LowerCase(Trim(tags[i].substr(0, equals)));
        const std::string value = LowerCase(Trim(tags[i].substr(equals + 1)));
        if (tag == "p" || tag == "sp") {
            if (value != "none" && value != "quarantine" && value != "reject")
                return "\"" + tags[i] + "\" is not none, quarantine or reject";
            // Only p sets the policy that is required; sp is checked for its value but does not
            // satisfy the requirement.
            if (tag == "p")
                policy = value;
        } else if (tag == "pct") {
            const auto pct = ParseInt(value);
            if (!pct || *pct < 0 || *pct > 100)
                return "\"" + tags[i] + "\" is not a percentage";
        } else if (tag != "rua" && tag != "ruf" && tag != "adkim" && tag != "aspf" && tag != "fo" &&
                   tag != "rf" && tag != "ri") {
            return "\"" + tags[i] + "\" is not a DMARC tag";
        }
    }
    if (policy.empty())
        return "the policy tag \"p=\" is missing";
    return {};
}

} // namespace kestrova::monitor
