// Packing hits into the arena and reading them back.
#include "search/hit_store.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tp {
namespace {

// These are bits of Stored::present. Absent optionals are stored as 0, so these bits are what
// tells 0 apart from none.
enum Present : uint8_t { kAbsoluteOffset = 1, kFileSize = 2, kModifiedSecs = 4, kLineTextCut = 8 };

}  // namespace

void HitStore::append(const SearchHit& hit) {
  static_assert(sizeof(Stored) == 64, "a kept hit is one 64-byte record");
  // The chunk list is full when size_ equals chunks_.size() * kChunk, which includes the case of
  // no chunks yet.
  if (size_ == chunks_.size() * kChunk) {  // full; an append that failed half-way adds no second chunk
    // Capacity is reserved before the arena allocation, so the push_back after it cannot throw and
    // strand a fresh chunk.
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.size() * 2 + 16);
    chunks_.push_back(static_cast<Stored*>(arena_.allocate(sizeof(Stored) * kChunk, alignof(Stored))));
  }
  // Hits without a path all share one empty string, which is created on first need.
  if (!hit.path && !empty_path_) empty_path_ = std::make_shared<const std::string>();
  const auto& path = hit.path ? hit.path : empty_path_;
  // Only a run of hits with the same path pointer shares one entry. The same file reached again
  // later, after other paths, gets a new index.
  if (paths_.empty() || paths_.back() != path) {
    if (paths_.size() == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many files in one search");
    paths_.push_back(path);
  }
  // These limits are checked before anything is allocated for this hit, since the stored counts
  // are 32-bit.
  if (hit.line_text.size() > std::numeric_limits<uint32_t>::max() ||
      hit.submatches.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("hit too large to keep");
  // Document indices are 1-based, with 0 meaning none. The first kept document is 1 and is read
  // back as documents_[0].
  uint32_t document = 0;
  if (hit.document) {
    documents_.push_back(std::make_unique<HitDocument>(*hit.document));
    document = static_cast<uint32_t>(documents_.size());
  }
  const size_t ranges_bytes = hit.submatches.size() * sizeof(MatchRange);
  // One block holds the match ranges followed by the line bytes. It is aligned for MatchRange, and
  // fields() finds the text at ranges + range_count.
  auto* block = static_cast<char*>(arena_.allocate(ranges_bytes + hit.line_text.size(), alignof(MatchRange)));
  if (ranges_bytes) std::memcpy(block, hit.submatches.data(), ranges_bytes);
  if (!hit.line_text.empty()) std::memcpy(block + ranges_bytes, hit.line_text.data(), hit.line_text.size());

  Stored& s = chunks_.back()[size_ % kChunk];
  s.ranges = reinterpret_cast<const MatchRange*>(block);
  s.text_size = static_cast<uint32_t>(hit.line_text.size());
  s.range_count = static_cast<uint32_t>(hit.submatches.size());
  // The count of dropped submatches saturates at UINT32_MAX instead of wrapping.
  s.dropped = static_cast<uint32_t>(std::min<uint64_t>(hit.dropped_submatches, std::numeric_limits<uint32_t>::max()));
  s.path = static_cast<uint32_t>(paths_.size() - 1);
  s.document = document;
  s.present = (hit.absolute_offset ? kAbsoluteOffset : 0) | (hit.file_size ? kFileSize : 0) |
              (hit.modified_secs ? kModifiedSecs : 0) | (hit.line_text_cut ? kLineTextCut : 0);
  s.line_number = hit.line_number;
  s.absolute_offset = hit.absolute_offset.value_or(0);
  s.file_size = hit.file_size.value_or(0);
  s.modified_secs = hit.modified_secs.value_or(0);
  ++size_;
}

HitFields HitStore::fields(const Stored& s) const {
  auto optional = [&](uint8_t bit, uint64_t v) { return s.present & bit ? std::optional<uint64_t>(v) : std::nullopt; };
  // The views point into the arena and into paths_, so they stay valid only as long as this store.
  return {*paths_[s.path],
          s.document ? documents_[s.document - 1].get() : nullptr,
          s.line_number,
          std::string_view(reinterpret_cast<const char*>(s.ranges + s.range_count), s.text_size),
          (s.present & kLineTextCut) != 0,
          std::span<const MatchRange>(s.ranges, s.range_count),
          s.dropped,
          optional(kAbsoluteOffset, s.absolute_offset),
          optional(kFileSize, s.file_size),
          optional(kModifiedSecs, s.modified_secs)};
}

// Unlike fields(), this builds an owning copy, including a fresh copy of the document.
SearchHit HitStore::at(size_t i) const {
  const Stored& s = record(i);
  const HitFields f = fields(s);
  SearchHit hit;
  hit.path = paths_[s.path];
  if (f.document) hit.document = std::make_unique<HitDocument>(*f.document);
  hit.line_number = f.line_number;
  hit.line_text = f.line_text;
  hit.line_text_cut = f.line_text_cut;
  hit.submatches.assign(f.submatches.begin(), f.submatches.end());
  hit.dropped_submatches = f.dropped_submatches;
  hit.absolute_offset = f.absolute_offset;
  hit.file_size = f.file_size;
  hit.modified_secs = f.modified_secs;
  return hit;
}

// Records in [begin, end) are joined by commas, with no surrounding brackets.
void HitStore::append_json(std::string& out, size_t begin, size_t end) const {
  for (size_t i = begin; i < end; ++i) {
    if (i != begin) out += ',';
    append_hit_json(out, fields(record(i)));
  }
}

size_t HitStore::memory_bytes() const {
  size_t bytes = arena_.reserved_bytes() + chunks_.capacity() * sizeof(Stored*) +
                 paths_.capacity() * sizeof(paths_[0]) + documents_.capacity() * sizeof(documents_[0]);
  // Each distinct path once (shared pointers of one file point at one string).
  for (const auto& p : paths_) bytes += sizeof(std::string) + p->capacity() + 32;
  // The result is an estimate: containers count their capacity, and each path string adds a fixed
  // 32 bytes more.
  for (const auto& d : documents_) bytes += sizeof(HitDocument) + d->preview_path.capacity();
  return bytes;
}

}  // namespace tp
