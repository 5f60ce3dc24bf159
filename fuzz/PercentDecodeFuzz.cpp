// Feeds arbitrary bytes to the percent decoder and checks the encoder against
// it. Also runs the other small parsers of separated and numeric texts.

#include "support/Strings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const bool keepPlus : {false, true}) {
        const std::string decoded = PercentDecode(input, keepPlus);
        Check(decoded.size() <= input.size());
        Check(decoded.find('\0') == std::string::npos);
    }

    const std::string encoded = PercentEncode(input);
    Check(encoded.find_first_not_of("%-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_"
                                    "abcdefghijklmnopqrstuvwxyz") == std::string::npos);
    // A byte 0 decodes to "%" (the texts of the system never hold one), so the
    // round trip holds for every other text.
    if (input.find('\0') == std::string_view::npos) {
        Check(PercentDecode(encoded, true) == input);
        Check(PercentDecode(encoded, false) == input);
    }

    if (size > 0) {
        const char separator = static_cast<char>(data[0]);
        const int index = size > 1 ? static_cast<int8_t>(data[1]) : 0;
        const std::string field =
            GetField(input, index, separator, (data[0] & 1) != 0, (data[0] & 2) != 0);
        Check(field.size() <= input.size());
        (void)GetFieldCollapsed(input, index, separator, false, true);
        (void)ContainsAny(input.substr(0, size / 2), input.substr(size / 2), (data[0] & 4) != 0);
    }
    (void)HexValue(input);
    (void)ParseInt(input);
    return 0;
}
