#pragma once
// The cipher of the command link. Both ends key it from the same built-in
// pass phrase; the Control service must carry the identical text.

#include "remote/crypto/Cast256.h"

#include <memory>
#include <string_view>

namespace kestrova::remote {

inline constexpr std::string_view kLinkPassPhrase =
    "wq7!Rn#Vd2^kPz9&Lm4*Tx8(Hc3)Gb6%Fj1$Ys5+Ne0=Ua7?Ko2-Zi9~XeB";
static_assert(kLinkPassPhrase.size() == 59);

// A CAST-256 cipher keyed from the link pass phrase with the default initial
// vector, its chain at the start.
[[nodiscard]] std::unique_ptr<TCipher_Cast256> CreateLinkCipher();

} // namespace kestrova::remote
