// Index administration: the bulk payload of index creation and the body of
// "addDocs", built from documents already in memory.
//
//   build/py/bench/vesk_bench --benchmark_filter='BulkPayload|AddDocsBody'
//
// The documents are those of bench/hosted_manage.py, made the same way from
// their position alone, so that both build the same bytes: ids doc-0000000,
// texts of 24 words, three metadata entries, 384 floats each. Bytes/s counts
// what was written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "manage/bulk_payload.hpp"
#include "manage/client.hpp"

namespace {

using vesk::models::DocumentInfo;

// Every document carries an embedding of this many floats, and the payload is serialised with the
// same dimension.
constexpr std::size_t kDimension = 384;
constexpr std::size_t kWordsPerText = 24;

constexpr const char* kWords[] = {
    "search",  "index",   "vector",   "keyword", "hybrid", "ranking",  "document", "service", "upload",  "build",
    "query",   "filter",  "metadata", "model",   "embed",  "compact",  "standard", "custom",  "library", "package",
    "network", "storage", "binary",   "format",  "header", "payload",  "job",      "status",  "poll",    "retry",
    "python",  "native",  "thread",   "runtime", "lock",   "reader",   "writer",   "number",  "float",   "text",
    "debian",  "archive", "mirror",   "release", "stable", "security", "update",   "kernel",  "driver",  "module",
    "shell",   "editor",  "compiler", "linker",  "tool",   "daemon",   "client",   "server",  "proxy",   "cache",
    "font",    "theme",   "sound",    "video"};
// 64 words, the modulus that picks each word of a text.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
constexpr const char* kSections[] = {"libs", "utils", "net", "devel", "admin", "text", "python", "web"};
constexpr const char* kPriorities[] = {"optional", "required", "important"};

// Component j of document i: a 32-bit hash of its position scaled into
// [-0.5, 0.5), rounded once to f32.
float component(std::uint64_t i, std::uint64_t j) {
  // The component's flat position i * 384 + j is multiplied and masked to the low 32 bits, so
  // every component of every document has its own input; document 0, component 0 gives hash 0.
  const std::uint64_t hash = ((i * kDimension + j) * 2654435761ULL) & 0xFFFFFFFFULL;
  // Dividing by 2^32 maps the hash into [0, 1) and subtracting 0.5 into [-0.5, 0.5), in double,
  // with a single rounding to float; hash 0 gives -0.5.
  return static_cast<float>(static_cast<double>(hash) / 4294967296.0 - 0.5);
}

std::vector<DocumentInfo> make_documents(std::size_t count) {
  std::vector<DocumentInfo> docs(count);
  for (std::size_t i = 0; i < count; ++i) {
    DocumentInfo& doc = docs[i];
    char id[32];
    // Zero-padded to seven digits: document 42 becomes "doc-0000042".
    std::snprintf(id, sizeof id, "doc-%07zu", i);
    doc.id = id;
    for (std::size_t w = 0; w < kWordsPerText; ++w) {
      if (w > 0) doc.text += ' ';
      // Word w of document i is (i * 31 + w * 17) % 64: document 1 starts with "native" (31) and
      // then "driver" (48).
      doc.text += kWords[(i * 31 + w * 17) % kWordCount];
    }
    // Sections cycle over 8 values, priorities over 3, and "size" runs from 1000 to 1996 (1000 + i
    // % 997).
    doc.metadata = vesk::models::Metadata{{"section", kSections[i % 8]},
                                          {"priority", kPriorities[i % 3]},
                                          {"size", std::to_string(1000 + i % 997)}};
    // Constructs a vector of 384 zeros that the loop then overwrites.
    doc.embedding.emplace(kDimension);
    for (std::size_t j = 0; j < kDimension; ++j) (*doc.embedding)[j] = component(i, j);
  }
  return docs;
}

const std::vector<DocumentInfo>& documents_of(std::size_t count) {
  // Keyed by count, so each size is built once and shared by every benchmark using it; std::map
  // keeps elements in place when others are added, so returned references stay valid.
  static std::map<std::size_t, std::vector<DocumentInfo>> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, make_documents(count)).first;
  return it->second;
}

void BulkPayload(benchmark::State& state) {
  const auto& docs = documents_of(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The whole payload is serialised anew each iteration from the cached documents.
    auto payload = vesk::manage::helpers::serialize_bulk_payload(docs, kDimension);
    if (!payload) {
      // A failed serialisation stops this benchmark with the error's text instead of timing a
      // partial run.
      state.SkipWithError(payload.error().to_string().c_str());
      return;
    }
    // Every iteration writes the same bytes, so the last size times the iteration count is the
    // total written.
    bytes = payload->size();
    benchmark::DoNotOptimize(payload->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BulkPayload)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void AddDocsBody(benchmark::State& state) {
  const auto& docs = documents_of(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Fixed project and index names, so every iteration builds the same body.
    std::string body = vesk::manage::write_add_docs_body("proj-bench", "bench", docs, std::nullopt);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(AddDocsBody)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
