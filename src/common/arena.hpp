// A grow-only arena for many small records that live and die together (the hits
// of one search).
//
// Blocks double from 64 KiB up to 2 MiB; the 2 MiB blocks are aligned and marked
// for transparent huge pages, so filling a large buffer takes a few page faults
// instead of thousands (first-touch faults were the largest cost of buffering
// 100,000 hits), and a few freed ones are kept for the next arena. Nothing is
// freed before the arena itself.
#pragma once

#include <cstddef>
#include <vector>

namespace tp {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `size` bytes aligned to `align` (a power of two, at most 64). Throws
  // std::bad_alloc like operator new.
  void* allocate(size_t size, size_t align);

  // Bytes of memory the arena holds (its blocks, used or not).
  size_t reserved_bytes() const { return reserved_; }

 private:
  struct Block {
    char* data;
    size_t size;
    bool mapped;  // from mmap (huge-page block), else from operator new
  };
  void add_block(size_t min_size);

  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t reserved_ = 0;
};

}  // namespace tp
