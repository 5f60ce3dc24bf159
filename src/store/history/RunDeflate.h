#pragma once
// A quick packer for small records: a standard zlib stream (one deflate block
// with the fixed codes) in which every run of one byte is a match at distance
// 1 and every other byte a literal. Records of fields padded with zeros pack
// about as tightly as with zlib's fastest level, in a fraction of its time;
// any inflater reads the stream.

#include <string>
#include <string_view>

namespace kestrova {

std::string DeflateRuns(std::string_view plain);

} // namespace kestrova
