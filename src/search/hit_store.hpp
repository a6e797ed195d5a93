// The hits of one session, packed: each hit's line text and ranges are copied
// into the session's arena and the hit itself becomes a 64-byte record, so a
// buffer of 100,000 hits costs a few large allocations instead of 200,000 small
// ones, and less memory than the same hits as JSON text.
//
// Not locked: the session guards it.
#pragma once

#include "common/arena.hpp"
#include "search/records.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tp {

class HitStore {
 public:
  // Copies `hit` in; its buffers stay with the caller for the next hit.
  void append(const SearchHit& hit);
  size_t size() const { return size_; }
  // A deep copy of hit `i` (< size()).
  SearchHit at(size_t i) const;
  // Hits [begin, end) as JSON objects separated by commas (no brackets).
  void append_json(std::string& out, size_t begin, size_t end) const;
  // Memory held, for the benchmark's account.
  size_t memory_bytes() const;

 private:
  struct Stored {
    const MatchRange* ranges;  // in the arena, followed by the line text
    uint32_t text_size;        // a hit keeps at most kHitMaxLineBytes
    uint32_t range_count;
    uint32_t path;      // index into paths_
    uint32_t document;  // 1 + index into documents_, 0 for none
    uint32_t dropped;   // dropped_submatches, held at UINT32_MAX beyond it
    uint8_t present;    // which of the optional numbers are set, and the cut mark
    uint64_t line_number;
    uint64_t absolute_offset;
    uint64_t file_size;
    uint64_t modified_secs;
  };
  static constexpr size_t kChunk = 256;  // records per chunk: appending never moves a record

  const Stored& record(size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  HitFields fields(const Stored& s) const;

  Arena arena_;
  std::vector<Stored*> chunks_;
  size_t size_ = 0;
  // Hits of one file come in a row and share its path.
  std::vector<std::shared_ptr<const std::string>> paths_;
  std::vector<std::unique_ptr<HitDocument>> documents_;
  std::shared_ptr<const std::string> empty_path_;
};

}  // namespace tp
