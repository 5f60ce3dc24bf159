// Any bytes given to the journal's run packer: the stream it makes must
// inflate, through the general inflater, to exactly those bytes.

#include "store/history/RunDeflate.h"
#include "support/Compression.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view plain(reinterpret_cast<const char*>(data), size);
    const std::string packed = kestrova::DeflateRuns(plain);
    const auto inflated = kestrova::InflateStream(packed, plain.size());
    if (!inflated || *inflated != plain)
        std::abort();
    return 0;
}
