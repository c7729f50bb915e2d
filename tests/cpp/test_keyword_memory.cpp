// The work space of keyword searches belongs to the index searched: it goes
// with the index instead of staying with every thread that once searched it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <optional>
#include <vector>

#include "hybridsearch/keywordsearch.hpp"

namespace vesk::hybridsearch {
namespace {

// Documents holding "appl" (and every third one "banana"), counted directly.
KeywordIndex counted_index(std::size_t documents) {
  auto vocabulary = std::make_shared<Vocabulary>();
  const TermId apple = vocabulary->intern("appl");
  const TermId banana = vocabulary->intern("banana");
  std::vector<CountedDocument> counted(documents);
  for (std::size_t i = 0; i < documents; ++i) {
    CountedTerms terms;
    terms.terms.push_back({apple, static_cast<std::uint32_t>(1 + i % 3)});
    if (i % 3 == 0) terms.terms.push_back({banana, 1});
    terms.length = 2 + i % 5;
    counted[i] = std::move(terms);
  }
  return KeywordIndex::from_counted(std::move(vocabulary), counted);
}

std::size_t bytes_in_use() { return mallinfo2().uordblks; }

TEST(KeywordMemory, SearchWorkSpaceIsFreedWithTheIndex) {
  // Both search paths once on a small index: the thread's analyser and any
  // other lasting state exist before the count starts.
  {
    const KeywordIndex small = counted_index(64);
    ASSERT_FALSE(small.search("apples bananas", 1).empty());
    ASSERT_FALSE(small.search("apples bananas", 1000).empty());
  }
  const std::size_t before = bytes_in_use();
  {
    const KeywordIndex large = counted_index(400'000);
    EXPECT_EQ(large.search("apples bananas", 3).size(), 3u);
    EXPECT_EQ(large.search("apples bananas", 1'000'000).size(), 400'000u);
  }
  // Some allocator slack, far below the megabytes a search of 400,000
  // documents works in.
  EXPECT_LT(bytes_in_use(), before + (std::size_t{256} << 10));
}

}  // namespace
}  // namespace vesk::hybridsearch
