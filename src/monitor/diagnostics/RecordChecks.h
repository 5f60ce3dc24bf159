#pragma once
// Whether SPF and DMARC policy texts are plausible: the version tag first,
// then only terms that receivers understand. These checks find the typing
// errors that make receivers ignore a policy; they do not evaluate it.

#include <string>
#include <string_view>

namespace kestrova::monitor {

// Empty when `text` (one TXT record starting "v=spf1") is plausible;
// otherwise what is wrong with it.
std::string SpfProblem(std::string_view text);

// Empty when `text` (one TXT record starting "v=DMARC1") is plausible;
// otherwise what is wrong with it.
std::string DmarcProblem(std::string_view text);

bool IsSpfRecord(std::string_view text);
bool IsDmarcRecord(std::string_view text);

} // namespace kestrova::monitor
