// Writes the seed inputs of every fuzz target: vesk_fuzz_seeds DIR makes
// DIR/<target>/ with a few small inputs, each in the form its target reads.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "models/json_forms.hpp"
#include "utils/binary.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::models::SerializedIndex;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Three sample indexes, each with one row per doc id and one component per dimension. They cover
// an empty index, a non-ASCII name, infinity and a subnormal (3e-39), a doc id ending in a
// newline, negative zero, the largest finite float and negative infinity.
std::vector<SerializedIndex> sample_indexes() {
  return {
      {"empty", "0.6.0", {"custom", "0.6.0"}, 0, {}, {}},
      {"idx \xc3\xa9", "0.6.0", {"vesk-compact", "0.6.0"}, 2, {{0.5f, -1.25f}, {kInf, 3e-39f}}, {"a", "b\n"}},
      {"n", "1.2.3", {"custom", "x"}, 3, {{1, 2, 3}, {-0.0f, 1e-7f, 3.4028235e38f}, {0.1f, -kInf, 7}}, {"x", "y", "z"}},
  };
}

constexpr const char* kIndexInfo =
    R"({"id":"i","name":"n","version":"0.6.0","status":"Ready","docCount":3,)"
    R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z","model":{"id":"custom","version":"0.6.0"}})";
// Holds the same fields as `kIndexInfo` in array order, with the status written as an object.
constexpr const char* kIndexInfoArrayForm =
    R"(["i","n","0.6.0",{"Failed":null},0,"c","u",["vesk-compact","0.6.0"]])";
// Three documents: one in object form with metadata and an embedding, one with string escapes and
// an unknown key, and one in array form with nulls.
constexpr const char* kDocuments =
    R"([{"id":"a","text":"apple pie","metadata":{"n":"1","geo":"0,0"},"embedding":[1,0.5]},)"
    R"({"id":"b","text":"caf\u00e9 \"x\"","unknown":[1,{"k":null}]},["c","t",null,null]])";
constexpr const char* kMeta =
    R"({"name":"n","version":"v","model":{"id":"custom","version":"0.6.0"},"dimension":2,"docIds":["a","b"]})";

// Returns the four little-endian bytes of `value`.
std::string u32(std::uint32_t value) {
  std::string out;
  vesk::binary::le::append_u32(out, value);
  return out;
}

// Writes rows as a JSON array of arrays, e.g. {{a,b},{}} becomes "[[a,b],[]]", with each component
// written by `append_f32`.
std::string rows_text(const std::vector<std::vector<float>>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      if (j > 0) out += ',';
      vesk::json::append_f32(out, rows[i][j]);
    }
    out += ']';
  }
  return out + "]";
}

// `count_` runs across all targets, so the files are named seed-0, seed-1, … and the numbers keep
// rising from one target to the next.
class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  void add(const std::string& target, const std::string& bytes) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    // Binary mode writes NUL and \r\n bytes exactly as they are.
    std::ofstream(dir / ("seed-" + std::to_string(count_++)), std::ios::binary) << bytes;
  }

 private:
  fs::path root_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  SeedWriter seeds{fs::path(argv[1])};

  for (const SerializedIndex& index : sample_indexes()) {
    const std::string json = vesk::models::write_serialized_index(index);
    // The leading byte picks the target's mode: 0 means a whole binary and 1 means the JSON part
    // of a version-one binary. For fuzz_json_records, 3 selects the serialized index.
    seeds.add("fuzz_vesk_reader", std::string(1, '\0') + *vesk::binary::serialize_to_binary(index));
    seeds.add("fuzz_vesk_reader", std::string(1, '\1') + json);
    seeds.add("fuzz_json_records", std::string(1, '\3') + json);
    seeds.add("fuzz_f32_rows", std::string(1, '\5') + rows_text(index.embeddings));
  }
  // Version 2: a dimension byte, a two-byte length, the JSON part and the vectors.
  const std::string meta = kMeta;
  // Four IEEE-754 words (1, -0, a NaN with a payload bit, -infinity) fill two rows of dimension 2,
  // one for each of the two doc ids in `kMeta`.
  const std::string block = u32(0x3f800000) + u32(0x80000000) + u32(0x7fc00001) + u32(0xff800000);
  // Mode byte 2, then dimension byte 2 (2 % 5 = 2), then the first two little-endian bytes of the
  // length, which is enough because `kMeta` is far shorter than 65536 bytes.
  seeds.add("fuzz_vesk_reader", "\2\2" + u32(static_cast<std::uint32_t>(meta.size())).substr(0, 2) + meta + block);
  // Writes by hand, under mode 0, the same layout that `version_two` builds.
  seeds.add("fuzz_vesk_reader", std::string(1, '\0') + "VESK" + u32(2) + u32(0) + u32(2) +
                                    u32(static_cast<std::uint32_t>(meta.size())) + vesk::binary::scramble(meta) + block);

  // The explicit length of 1 keeps the NUL byte; "\0" taken alone as a C string would give an
  // empty string.
  seeds.add("fuzz_json_records", std::string("\0", 1) + kIndexInfo);
  seeds.add("fuzz_json_records", std::string("\0", 1) + kIndexInfoArrayForm);
  seeds.add("fuzz_json_records", std::string("\1", 1) + "[" + kIndexInfo + "," + kIndexInfoArrayForm + "]");
  seeds.add("fuzz_json_records", std::string("\2", 1) + kDocuments);
  // Mode 4 reaches the default case, the meta reader.
  seeds.add("fuzz_json_records", std::string("\4", 1) + kMeta);

  // Some texts are well formed and some are not: an extra array after the first, values outside
  // float range, and a bare x.
  for (const char* rows : {"[[]]", "[[],[1]]", "[[1,2],[3,4]],[5]", "[[1e39,-1e39,-0,1e-45]]", "[[0.1,2],[3,x]]"}) {
    seeds.add("fuzz_f32_rows", std::string(1, '\2') + rows);
  }

  // A key, ended by a backslash and a character (ConsumeRandomLengthString),
  // and a text that writes it in several forms, some cut off.
  seeds.add("fuzz_hidden_secret", R"(AbC/dE+f==\ key AbC\/dE+f== AbC%2fdE%2Bf%3D%3D AbC/dE+f=%3)");
  seeds.add("fuzz_hidden_secret", "k\xF0\x9F\x94\x91\xC3\xA9" R"(\ k\ud83d\udd11\u00e9 k%F0%9f%94%91%C3%A9 k\ud83d\u)");
  seeds.add("fuzz_hidden_secret", R"(sk secret\ sk+secret sk%20secr)");

  // The structured targets draw everything from their bytes: any bytes do.
  std::mt19937 random(7);
  // The fixed seed 7 makes these bytes the same on every run: four sizes for each of three
  // targets.
  for (const char* target : {"fuzz_filter_order", "fuzz_index_program", "fuzz_compact_bounds"}) {
    for (std::size_t size : {16, 64, 256, 1024}) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      seeds.add(target, bytes);
    }
  }
  return 0;
}
