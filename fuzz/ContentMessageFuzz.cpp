// Feeds arbitrary bytes to the filter test bench's reading of a message and
// runs every kind of condition against it with the first bytes as operand.

#include "policy/content/ContentFilterTables.h"
#include "policy/content/ContentTestBench.h"
#include "store/files/ConfigFileAccess.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    using namespace kestrova::policy;
    if (size < 2)
        return 0;
    const std::size_t operandSize = std::min<std::size_t>(data[0] % 32u, size - 2);
    const std::string_view operand(reinterpret_cast<const char*>(data + 2), operandSize);
    const std::string_view raw(reinterpret_cast<const char*>(data + 2 + operandSize),
                               size - 2 - operandSize);
    const ContentTestMessage message = ContentTestMessage::Parse(raw);
    // Nothing in the configuration directory is read: the list file
    // operator's names resolve to a directory that does not exist.
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    ContentFilterStore store(files, "/nonexistent-kestrova-fuzz/");
    ContentTestDirectory directory;
    directory.isLocalDomain = [](std::string_view domain) {
        return domain.size() % 2 == 0;
    };
    directory.accountExists = [](std::string_view address) -> std::optional<bool> {
        return address.size() % 3 == 0;
    };
    ContentTestBench bench(store, directory);
    ContentTestEnvelope envelope;
    envelope.sender = std::string(operand);
    envelope.recipients = {std::string(operand)};
    for (std::size_t row = 0; row < kConditionRowCount; ++row) {
        TContentCondition condition = NewCondition(row, true);
        condition.SetContainType(static_cast<uint8_t>(data[1] % 12));
        condition.SetOptions(data[1] >> 4);
        condition.SetContain(operand);
        condition.SetMessageSize(data[1]);
        (void)bench.Evaluate(condition, message, envelope);
    }
    return 0;
}
