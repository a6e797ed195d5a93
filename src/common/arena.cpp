// Arena blocks: small ones from operator new, full-size ones mapped 2 MiB-aligned.
#include "common/arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

namespace tp {
namespace {

constexpr size_t kFirstBlock = 64 * 1024;
constexpr size_t kHugeBlock = 2 * 1024 * 1024;

// A 2 MiB-aligned mapping of `size` bytes (a multiple of 2 MiB): map one extra
// huge page and trim the ends. The kernel backs it with huge pages when it can.
char* map_aligned(size_t size) {
  const size_t span = size + kHugeBlock;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* raw = static_cast<char*>(p);
  const auto addr = reinterpret_cast<uintptr_t>(raw);
  char* aligned = raw + ((kHugeBlock - addr % kHugeBlock) % kHugeBlock);
  if (aligned > raw) ::munmap(raw, static_cast<size_t>(aligned - raw));
  if (char* tail = aligned + size; tail < raw + span) ::munmap(tail, static_cast<size_t>(raw + span - tail));
  (void)::madvise(aligned, size, MADV_HUGEPAGE);  // a hint; plain pages when refused
  return aligned;
}

// Freed 2 MiB blocks kept for the next arena, as malloc keeps freed memory: a
// new search then writes into pages already faulted in instead of faulting and
// clearing every one again. At most kKeptBlocks are kept.
class SpareBlocks {
 public:
  SpareBlocks() { blocks_.reserve(kKeptBlocks); }  // `give` runs in destructors: it never allocates
  char* take() {
    std::lock_guard lk(mu_);
    if (blocks_.empty()) return nullptr;
    char* b = blocks_.back();
    blocks_.pop_back();
    return b;
  }
  // False when full: the caller unmaps the block.
  bool give(char* block) {
    std::lock_guard lk(mu_);
    if (blocks_.size() >= kKeptBlocks) return false;
    blocks_.push_back(block);
    return true;
  }

 private:
  static constexpr size_t kKeptBlocks = 16;  // 32 MiB
  std::mutex mu_;
  std::vector<char*> blocks_;
};

SpareBlocks& spare_blocks() {
  static auto* spares = new SpareBlocks;  // never destroyed: arenas may outlive static destruction
  return *spares;
}

}  // namespace

Arena::~Arena() {
  for (const Block& b : blocks_) {
    if (!b.mapped) ::operator delete(b.data);
    else if (b.size != kHugeBlock || !spare_blocks().give(b.data)) ::munmap(b.data, b.size);
  }
}

void* Arena::allocate(size_t size, size_t align) {
  auto aligned_next = [&] {
    const auto addr = reinterpret_cast<uintptr_t>(next_);
    return next_ + ((align - addr % align) % align);
  };
  if (next_ == nullptr || static_cast<size_t>(end_ - next_) < size + align) add_block(size + align);
  char* p = aligned_next();
  next_ = p + size;
  return p;
}

void Arena::add_block(size_t min_size) {
  size_t size = reserved_ < kFirstBlock ? kFirstBlock : std::min(reserved_, kHugeBlock);
  if (min_size > size) size = min_size;
  blocks_.reserve(blocks_.size() + 1);  // before the block, so a failure here leaks nothing
  Block b{nullptr, 0, false};
  if (size == kHugeBlock) {
    char* spare = spare_blocks().take();
    b = {spare ? spare : map_aligned(size), size, true};
  } else if (size % kHugeBlock == 0) {
    b = {map_aligned(size), size, true};
  } else {
    b = {static_cast<char*>(::operator new(size)), size, false};
  }
  blocks_.push_back(b);
  reserved_ += size;
  next_ = b.data;
  end_ = b.data + size;
}

}  // namespace tp
