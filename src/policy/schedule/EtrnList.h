#pragma once
// The ETRN/ATRN requests of the settings record: up to 16 entries of 128
// bytes (host name, parameters, ATRN flag) after a count of those in use.

#include "support/ByteRecord.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class TServerSettings;

inline constexpr std::size_t EtrnEntrySize = 128;
inline constexpr int EtrnMaxEntries = 16;
inline constexpr std::size_t EtrnHostCapacity = 63;
inline constexpr std::size_t EtrnParamCapacity = 62;

class TETRNEntry : public ByteRecord<EtrnEntrySize> {
public:
    std::string Hostname() const { return Text(0, EtrnHostCapacity); }
    void SetHostname(std::string_view v) { SetText(0, EtrnHostCapacity, v); }
    // The text sent with the request; 62 characters are kept.
    std::string Parameters() const { return Text(64, EtrnParamCapacity); }
    void SetParameters(std::string_view v) { SetText(64, EtrnParamCapacity, v); }
    bool ATRN() const { return Bool(127); }
    void SetATRN(bool v) { SetBool(127, v); }

    // "host;;parameters;;Y" (N without ATRN), the row of the list window.
    std::string RowText() const;
};
static_assert(sizeof(TETRNEntry) == EtrnEntrySize);

// The entries in use; a stored count outside 0..16 reads as none.
std::vector<TETRNEntry> ReadEtrnEntries(const TServerSettings& settings);
// Stores the entries (at most 16; false and nothing changed for more) and
// their count. Slots after the last entry keep their bytes.
[[nodiscard]] bool WriteEtrnEntries(TServerSettings& settings,
                                    const std::vector<TETRNEntry>& entries);

} // namespace kestrova
