// Keyword side of the local index: analyser throughput, BM25 search and
// building in one batch against batches of 1,000.
//
// The corpus is one document per line from the file named by
// VESK_BENCH_CORPUS (for instance the package descriptions of the Debian
// archive, one long description per line), repeated up to the size a
// benchmark needs; without it, a synthetic English-like corpus.
//   cmake --build build/dev --target vesk_bench
//   VESK_BENCH_CORPUS=descriptions.txt build/dev/bench/vesk_bench --benchmark_filter='Analyse|Keyword|Build'
// Build/100000/1000 (batches of 1,000) should stay within twice
// Build/100000/100000 (one batch).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "hybridsearch/keywordsearch.hpp"
#include "index/index.hpp"
#include "models/filter.hpp"

namespace {

using vesk::hybridsearch::KeywordIndex;
using vesk::models::DocumentInfo;

std::vector<std::string> synthetic_lines(std::size_t count) {
  // Function-static, so the word list is built once and shared by every call.
  static const std::vector<std::string> words = {
      "library", "tool", "data", "file", "system", "package", "network", "server", "client", "support",
      "development", "files", "python", "module", "documentation", "interface", "program", "version",
      "provides", "contains", "runtime", "shared", "debugging", "symbols", "plugin", "graphics", "audio",
      "video", "format", "parser", "compiler", "kernel", "driver", "protocol", "database", "engine",
      "utility", "command", "line", "written", "based", "using", "simple", "fast", "small", "free",
      "open", "source", "implementation", "framework", "binding", "extension", "manager", "images",
      "fonts", "theme", "desktop", "game", "science", "math", "statistics", "analysis", "web",
      "browser", "mail", "security", "encryption", "storage", "backup", "monitor", "terminal", "editor",
      "the", "and", "of", "for", "to", "with", "is", "a", "this", "in", "it", "that", "on", "are",
  };
  std::mt19937 random(42);
  // Zipf-like: low indices far more often.
  std::vector<double> weights;
  // The weight of word i is 1/(i+1): "library" gets 1, "tool" 0.5, the tenth word 0.1. Position
  // alone sets frequency, so the words at the end of the list, such as "the" and "a", are drawn
  // least often.
  for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  // discrete_distribution normalises the weights itself, so they need not sum to 1.
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  // Both bounds are inclusive: 10 to 110 words per line.
  std::uniform_int_distribution<std::size_t> length(10, 110);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    // The length is drawn once per line, when `n` is initialised, and then counted down.
    for (std::size_t n = length(random); n > 0; --n) {
      line += words[pick(random)];
      // Every word, the last one included, is followed by a separator, about one in nine being ".
      // ", so the item token below always follows a space or a full stop and space.
      line += (random() % 9 == 0) ? ". " : " ";
    }
    line += "item" + std::to_string(i % 5000);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Built on the first call and kept for the process, so the corpus file is read at most once and
// corpus() and queries() share the same lines.
const std::vector<std::string>& base_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    // When the variable is unset or names a file that cannot be opened, nothing is read and the
    // fallback below applies.
    if (const char* path = std::getenv("VESK_BENCH_CORPUS")) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        // Empty lines are dropped, so each document and each query source has some text.
        if (!line.empty()) out.push_back(std::move(line));
      }
    }
    // Applies both without a file and when the file held only empty lines.
    if (out.empty()) out = synthetic_lines(20000);
    return out;
  }();
  return lines;
}

// Makes `count` documents; once `count` exceeds the number of base lines the texts repeat, so with
// 20000 synthetic lines document 20000 has the text of document 0.
std::vector<DocumentInfo> corpus(std::size_t count) {
  const auto& lines = base_lines();
  static const std::vector<std::string> sections = {"admin", "devel", "doc", "games", "libs",
                                                    "net", "python", "science", "text", "utils"};
  std::vector<DocumentInfo> documents;
  documents.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    DocumentInfo document;
    document.id = "doc-" + std::to_string(i);
    document.text = lines[i % lines.size()];
    // Sections cycle by i % 10, so "science" (position 7) goes to documents 7, 17, 27 and so on:
    // one in ten, which is what BM_IndexKeywordQuery's filter matches.
    document.metadata = vesk::models::Metadata{{"section", sections[i % sections.size()]}};
    documents.push_back(std::move(document));
  }
  return documents;
}

// The same text with accented Latin letters and typographic punctuation, and
// with `other_scripts` a Greek and a Cyrillic word in every sentence too, so
// that every document needs transliteration.
std::string non_ascii(const std::string& text, bool other_scripts) {
  std::string out;
  // Only a capacity hint; the string grows past it if the replacements and insertions need more.
  out.reserve(text.size() * 2);
  std::size_t words = 0;
  for (char c : text) {
    // Short-circuit means `words` only counts spaces; on the 12th, 24th, ... space the extra
    // words, which begin with their own space, go in before that space is copied.
    if (c == ' ' && ++words % 12 == 0) {
      out += other_scripts ? " \u03BB\u03CC\u03B3\u03BF\u03C2 \u0441\u043B\u043E\u0432\u043E"
                           : " \u2014 \u201Cna\u00EFve\u201D";
    }
    // Works byte by byte and replaces only lowercase e, a and o; bytes of text that is already
    // multi-byte UTF-8 are never ASCII letters and pass through unchanged.
    switch (c) {
      case 'e': out += "\u00E9"; break;
      case 'a': out += "\u00E0"; break;
      case 'o': out += "\u00F6"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Queries of 2 to 6 words drawn from the corpus.
std::vector<std::string> queries(std::size_t count) {
  const auto& lines = base_lines();
  // Fixed seed, so every benchmark gets the same 256 queries in the same order.
  std::mt19937 random(7);
  std::vector<std::string> out;
  while (out.size() < count) {
    const std::string& line = lines[random() % lines.size()];
    std::vector<std::string> words;
    std::size_t start = 0;
    // Splits on single spaces; two spaces in a row give an empty token, which `end > start` skips.
    while (start < line.size()) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) words.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    // Lines with fewer than two words are skipped and another is drawn, so the corpus must hold at
    // least one line of two or more words for this loop to end.
    if (words.size() < 2) continue;
    // From 2 to 6 words, drawn with replacement, so a query can repeat a word; each is followed by
    // a space.
    const std::size_t wanted = 2 + random() % 5;
    std::string query;
    for (std::size_t n = 0; n < wanted; ++n) query += words[random() % words.size()] + " ";
    out.push_back(std::move(query));
  }
  return out;
}

// Bytes and tokens add up over every iteration, and Google Benchmark divides both totals by the
// elapsed time, giving bytes/s and tokens/s.
void analyse_lines(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto analysed = vesk::hybridsearch::analyse(text);
      tokens += analysed.size();
      bytes += text.size();
      benchmark::DoNotOptimize(analysed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_AnalyseAscii(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& document : corpus(2000)) texts.push_back(document.text);
  analyse_lines(state, texts);
}
BENCHMARK(BM_AnalyseAscii)->Unit(benchmark::kMillisecond);

void BM_AnalyseLatinAccents(benchmark::State& state) {
  std::vector<std::string> texts;
  // Each text is rewritten before timing, so only analyse() on the accented text is measured.
  for (const auto& document : corpus(500)) texts.push_back(non_ascii(document.text, false));
  analyse_lines(state, texts);
}
BENCHMARK(BM_AnalyseLatinAccents)->Unit(benchmark::kMillisecond);

void BM_AnalyseOtherScripts(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const auto& document : corpus(500)) texts.push_back(non_ascii(document.text, true));
  analyse_lines(state, texts);
}
BENCHMARK(BM_AnalyseOtherScripts)->Unit(benchmark::kMillisecond);

// KeywordIndex::search with a limit of 10 (keyword-only) or 20 (hybrid).
void BM_KeywordSearch(benchmark::State& state) {
  // range(0) is the document count, range(1) the result limit; the index and queries are built
  // before the timed loop.
  const auto documents = corpus(static_cast<std::size_t>(state.range(0)));
  const KeywordIndex index = KeywordIndex::build(documents);
  const auto texts = queries(256);
  const auto limit = static_cast<std::uint64_t>(state.range(1));
  std::size_t next = 0;
  for (auto _ : state) {
    // Cycles through the 256 queries, so consecutive iterations search for different text.
    auto hits = index.search(texts[next++ % texts.size()], limit);
    benchmark::DoNotOptimize(hits);
  }
}
// The product gives four runs: 10,000 and 100,000 documents, each with limits 10 and 20.
BENCHMARK(BM_KeywordSearch)->ArgsProduct({{10'000, 100'000}, {10, 20}})->Unit(benchmark::kMicrosecond);

vesk::index::Index built_index(std::size_t count) {
  vesk::index::Index index("bench", vesk::models::VeskModel::Custom);
  const auto documents = corpus(count);
  // One single-float vector per document, the smallest embedding the index can be given.
  const std::vector<std::vector<float>> vectors(documents.size(), std::vector<float>{1.0f});
  (void)index.add_documents(documents, vectors, std::nullopt);
  return index;
}

// The keyword half through Index::query (alpha 0, top 10), without and with a
// filter that one document in ten satisfies.
void BM_IndexKeywordQuery(benchmark::State& state) {
  const auto index = built_index(static_cast<std::size_t>(state.range(0)));
  std::optional<vesk::models::MetadataFilter> filter;
  // A nonzero second argument turns on the section == "science" filter, which one document in ten
  // satisfies.
  if (state.range(1) != 0) {
    filter = vesk::models::MetadataFilter::Field("section", vesk::models::FilterCondition::Eq("science"));
  }
  const auto texts = queries(256);
  std::size_t next = 0;
  for (auto _ : state) {
    // No query embedding and alpha 0, so only the keyword half has anything to rank.
    auto result = index.query(texts[next++ % texts.size()], 10, std::nullopt, 0.0f, filter);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_IndexKeywordQuery)->ArgsProduct({{100'000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Adding `total` documents in batches of `batch` (vectors of one float).
void BM_Build(benchmark::State& state) {
  const auto total = static_cast<std::size_t>(state.range(0));
  const auto batch = static_cast<std::size_t>(state.range(1));
  const auto documents = corpus(total);
  // One vector per document of a batch, reused for every batch; its length must equal the span's.
  const std::vector<std::vector<float>> vectors(batch, std::vector<float>{1.0f});
  for (auto _ : state) {
    // A fresh index each iteration, so construction is timed along with every batch.
    vesk::index::Index index("bench", vesk::models::VeskModel::Custom);
    for (std::size_t start = 0; start < total; start += batch) {
      // Each span is `batch` documents long, so `total` must be a multiple of `batch` (100,000 and
      // 1,000 here) for the last span to stay inside `documents`.
      const std::span<const DocumentInfo> part(documents.data() + start, batch);
      auto counts = index.add_documents(part, vectors, std::nullopt);
      benchmark::DoNotOptimize(counts);
    }
  }
  // Items are documents added, so the report shows documents per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
// One build per run: a second iteration would repeat a full 100,000-document build.
BENCHMARK(BM_Build)
    ->Args({100'000, 100'000})
    ->Args({100'000, 1'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
