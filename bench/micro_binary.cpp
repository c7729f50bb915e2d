// The .vesk container: version-1 write and read, version-2 read, the
// scrambling transform and the JSON number reader on its own.
//
//   build/dev/bench/vesk_bench --benchmark_filter='Vesk|JsonF32'
//
// Vectors are normalised f32 of dimension 384, as an embedding model gives
// them; ids look like real document ids. Bytes/s counts the JSON text.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "models/json_forms.hpp"
#include "utils/binary.hpp"

namespace {

using vesk::models::SerializedIndex;

// The same dimension appears as the literal 384 in the meta JSON that v2_of writes, so the two
// must change together.
constexpr std::size_t kDimension = 384;

SerializedIndex make_index(std::size_t count) {
  // Seed 42 makes each size's index the same on every run. The same generator also supplies the
  // hex suffix of each id, so vector and id draws interleave.
  std::mt19937_64 rng(42);
  std::normal_distribution<float> normal;
  SerializedIndex index;
  index.name = "bench";
  index.version = "1.0.0";
  index.model = {"vesk-compact", "0.6.0"};
  index.dimension = kDimension;
  index.embeddings.reserve(count);
  index.doc_ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> vector(kDimension);
    double norm = 0;
    for (float& x : vector) {
      x = normal(rng);
      norm += double(x) * x;
    }
    // One division per vector, then a multiply for each component.
    const float scale = static_cast<float>(1 / std::sqrt(norm));
    for (float& x : vector) x *= scale;
    index.embeddings.push_back(std::move(vector));
    char id[32];
    // "doc-", the row number padded to seven digits, "-", and eight hex digits: 20 characters for
    // rows below ten million, within the 32-byte buffer.
    std::snprintf(id, sizeof id, "doc-%07zu-%08x", i, static_cast<unsigned>(rng()));
    index.doc_ids.emplace_back(id);
  }
  return index;
}

// Built once per size: the 100k index takes a few seconds to make.
const SerializedIndex& index_of(std::size_t count) {
  // std::map never moves its elements on insert, so references returned for earlier sizes stay
  // valid.
  static std::map<std::size_t, SerializedIndex> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, make_index(count)).first;
  return it->second;
}

const std::string& binary_of(std::size_t count) {
  static std::map<std::size_t, std::string> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, *vesk::binary::serialize_to_binary(index_of(count))).first;
  return it->second;
}

void append_u32(std::string& out, std::uint32_t value) { vesk::binary::le::append_u32(out, value); }

// The hosted service's layout: scrambled meta JSON, then the raw floats.
std::string v2_of(std::size_t count) {
  // The layout is "VESK", then four little-endian u32s (2, 0, the dimension and the unscrambled
  // meta's length), the scrambled meta, and count × 384 floats copied byte for byte from memory.
  const SerializedIndex& index = index_of(count);
  std::string meta = R"({"name":"bench","version":"1.0.0","model":{"id":"vesk-compact","version":"0.6.0"},)"
                     R"("dimension":384,"docIds":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) meta += ',';
    // The ids make_index builds contain no quote or backslash, so they go in unescaped.
    meta += '"' + index.doc_ids[i] + '"';
  }
  meta += "]}";
  std::string out = "VESK";
  append_u32(out, 2);
  append_u32(out, 0);
  append_u32(out, kDimension);
  append_u32(out, static_cast<std::uint32_t>(meta.size()));
  out += vesk::binary::scramble(meta);
  for (const auto& vector : index.embeddings)
    out.append(reinterpret_cast<const char*>(vector.data()), vector.size() * sizeof(float));
  return out;
}

// Into storage of the bound's size, as serializeToBinary writes into its
// bytes object.
void BM_VeskWriteV1(benchmark::State& state) {
  // The row count comes from Arg, 10,000 or 100,000.
  const SerializedIndex& index = index_of(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on every iteration, so each write's allocation is part of the measured time;
    // write_binary asks the lambda for storage of the capacity it needs.
    std::unique_ptr<char[]> storage;
    auto written = vesk::binary::write_binary(vesk::models::view_of(index), [&](std::size_t capacity) {
      storage = std::make_unique_for_overwrite<char[]>(capacity);
      return storage.get();
    });
    // Holds the number of bytes written; the last iteration's count feeds the throughput.
    bytes = *written;
    benchmark::DoNotOptimize(storage);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_VeskWriteV1)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VeskReadV1(benchmark::State& state) {
  const std::string& bytes = binary_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto index = vesk::binary::deserialize_from_binary(bytes);
    if (!index) state.SkipWithError(index.error().to_string().c_str());
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_VeskReadV1)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VeskReadV2(benchmark::State& state) {
  // Built once before the timed loop; it is held by value because v2_of returns a fresh string
  // rather than a cached one.
  const std::string bytes = v2_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto index = vesk::binary::deserialize_from_binary(bytes);
    if (!index) state.SkipWithError(index.error().to_string().c_str());
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_VeskReadV2)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VeskScramble(benchmark::State& state) {
  const std::string& bytes = binary_of(10'000);
  // The input is the 10,000-row version-1 binary, used only as a run of bytes.
  for (auto _ : state) benchmark::DoNotOptimize(vesk::binary::scramble(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_VeskScramble)->Unit(benchmark::kMillisecond);

// One flat array of a million shortest-form f32 numbers.
void BM_JsonF32Array(benchmark::State& state) {
  const SerializedIndex& index = index_of(10'000);
  std::string json = vesk::models::write_serialized_index(index);
  // Assumes the first "[[" and "]]" bound the embeddings. Dropping the inner brackets flattens
  // them: "[[a,b],[c,d]]" becomes "[a,b,c,d]".
  const std::size_t open = json.find("[[");
  const std::size_t close = json.find("]]");
  std::string numbers = "[";
  for (char c : std::string_view(json).substr(open + 2, close - open - 2))
    if (c != '[' && c != ']') numbers += c;
  numbers += ']';
  for (auto _ : state) {
    auto values = vesk::json::read_json<std::vector<float>>(numbers);
    if (!values) state.SkipWithError(values.error().c_str());
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * numbers.size()));
  // 10,000 rows × 384 = 3,840,000 numbers parsed per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 10'000 * kDimension));
}
BENCHMARK(BM_JsonF32Array)->Unit(benchmark::kMillisecond);

}  // namespace
