// The hosted section of `make bench`, on the core directly: load_index of an
// index served by the reference service beside its parts timed alone, and
// queries on the idle manager beside the same queries during back-to-back
// refreshes. bench/hosted.py starts the service, puts the index there, runs
// this program and reads the JSON it prints on stdout.
//
//   vesk_bench_hosted --base-url=http://127.0.0.1:PORT/v1/manage --index=NAME
//                     --queries=FILE [--dimension=384] [--load-rounds=9]
//                     [--query-rounds=4] [--idle-queries=600]
//                     [--refreshes-per-round=2] [--time-limit=900]

#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "hosted_common.hpp"
#include "hosted_load.hpp"
#include "hosted_queries.hpp"

namespace {

using vesk::bench::Settings;

std::size_t count_of(std::string_view option, const std::string& value) {
  try {
    return std::stoul(value);
  } catch (const std::exception&) {
    vesk::bench::fail(option, "not a count: " + value);
  }
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string_view::npos) {
      vesk::bench::fail("reading the arguments", "expected --name=value, got " + std::string(arg));
    }
    const std::string_view name = arg.substr(2, equals - 2);
    const std::string value(arg.substr(equals + 1));
    if (name == "base-url") settings.base_url = value;
    else if (name == "project-id") settings.project_id = value;
    else if (name == "project-key") settings.project_key = value;
    else if (name == "index") settings.index_name = value;
    else if (name == "queries") settings.queries_file = value;
    else if (name == "dimension") settings.dimension = count_of(name, value);
    else if (name == "load-rounds") settings.load_rounds = count_of(name, value);
    else if (name == "query-rounds") settings.query_rounds = count_of(name, value);
    else if (name == "idle-queries") settings.idle_queries = count_of(name, value);
    else if (name == "refreshes-per-round") settings.refreshes_per_round = count_of(name, value);
    else if (name == "time-limit") settings.time_limit_s = static_cast<double>(count_of(name, value));
    else vesk::bench::fail("reading the arguments", "unknown option --" + std::string(name));
  }
  if (settings.base_url.empty() || settings.index_name.empty() || settings.queries_file.empty()) {
    vesk::bench::fail("reading the arguments", "--base-url, --index and --queries are required");
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk;
  const Settings settings = parse(argc, argv);
  const auto deadline = bench::Clock::now() + std::chrono::duration_cast<bench::Clock::duration>(
                                                  std::chrono::duration<double>(settings.time_limit_s));
  const auto queries = bench::read_queries(settings.queries_file, settings.dimension);
  runtime::Runtime runtime;
  const auto manager =
      manager::IndexManager::with_base_url(settings.project_id, settings.project_key, settings.base_url);

  nlohmann::json result;
  result["load"] = bench::measure_load(settings, manager, runtime, deadline);
  result["queries"] = bench::measure_queries_during_refreshes(settings, manager, runtime, queries, deadline);
  result["timed_out"] = bench::Clock::now() >= deadline;
  std::cout << result.dump() << std::endl;
  return 0;
}
