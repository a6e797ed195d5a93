// Packed hits read back exactly as they went in, as copies and as JSON text.
#include "search/hit_store.hpp"

#include <gtest/gtest.h>

using namespace tp;

namespace {

SearchHit make_hit(std::shared_ptr<const std::string> path, uint64_t n) {
  SearchHit hit;
  hit.path = std::move(path);
  hit.line_number = n;
  hit.line_text = "line " + std::to_string(n);
  for (uint64_t k = 0; k < n % 5; ++k) hit.submatches.push_back({k, k + 1});
  if (n % 2) hit.absolute_offset = n * 100;
  if (n % 3 == 0) {
    hit.file_size = n;
    hit.modified_secs = UINT64_MAX - n;
  }
  return hit;
}

std::string text_of(const SearchHit& hit) {
  std::string out;
  append_hit_json(out, fields_of(hit));
  return out;
}

TEST(HitStore, ReadsBackEveryKindOfHitAcrossChunksAndBlocks) {
  auto a = std::make_shared<const std::string>("/tree/a.txt");
  auto b = std::make_shared<const std::string>("/tree/\xff-b.txt");
  std::vector<SearchHit> originals;
  for (uint64_t n = 1; n <= 700; ++n) originals.push_back(make_hit(n < 350 ? a : b, n));
  originals[10].line_text.clear();
  originals[20].line_text = "accents é and \"quotes\"\ttab";
  originals[30].document = std::make_unique<HitDocument>(HitDocument{"/idx/x.pdf.tp.txt", "Page 2", "pdf", true});
  originals[40].document = std::make_unique<HitDocument>(HitDocument{"/idx/y.tp.txt", std::nullopt, std::nullopt, false});
  originals[50].line_text.assign(3 * 1024 * 1024, 'x');  // larger than any arena block
  originals[50].submatches = {{0, 1}, {5, 9}};
  originals.push_back(SearchHit{});                      // a hit without a path reads as ""

  HitStore store;
  for (const auto& hit : originals) store.append(hit);
  ASSERT_EQ(store.size(), originals.size());

  std::string all = "[";
  store.append_json(all, 0, store.size());
  all += ']';
  EXPECT_EQ(all, hits_json_text(originals));
  for (size_t i = 0; i < originals.size(); ++i) {
    const SearchHit copy = store.at(i);
    ASSERT_EQ(text_of(copy), text_of(originals[i])) << i;
  }
  EXPECT_EQ(store.at(1).path, a) << "hits of one file keep sharing its path";
  EXPECT_GE(store.memory_bytes(), 3u * 1024 * 1024);

  std::string middle;
  store.append_json(middle, 255, 258);  // across the first chunk boundary
  EXPECT_EQ(middle, text_of(originals[255]) + "," + text_of(originals[256]) + "," + text_of(originals[257]));
}

// Large blocks of a finished store are handed to the next one with their old
// bytes: everything read back must be what the new store wrote.
TEST(HitStore, ASecondLargeStoreReadsBackOnlyItsOwnHits) {
  auto path = std::make_shared<const std::string>("/tree/big.txt");
  for (const char* word : {"first", "second"}) {
    HitStore store;
    for (uint64_t n = 0; n < 60000; ++n) {
      SearchHit hit = make_hit(path, n);
      hit.line_text = std::string(word) + " " + std::to_string(n);
      store.append(hit);
    }
    ASSERT_GT(store.memory_bytes(), 4u * 1024 * 1024);
    for (uint64_t n = 0; n < 60000; n += 997) {
      SearchHit expected = make_hit(path, n);
      expected.line_text = std::string(word) + " " + std::to_string(n);
      ASSERT_EQ(text_of(store.at(n)), text_of(expected)) << word << " " << n;
    }
  }
}

}  // namespace
