// Sizes in ripgrep's notation, as the search form takes them: digits with an
// optional K, M or G suffix (powers of 1024). The errors carry ripgrep's own
// wording, so a bad minimum size reads like a bad maximum size ripgrep rejects.
//
//     uint64_t bytes = TP_TRY(tp::parse_file_size("10K"));  // 10240
#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace tp {

Result<uint64_t> parse_file_size(const std::string& text);

}  // namespace tp
