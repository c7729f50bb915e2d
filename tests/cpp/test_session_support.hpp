#pragma once
// Helpers of the session index tests: sessions whose service calls go to the
// reference service, and what they recorded.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_test_support.hpp"
#include "session/sessionindex.hpp"

namespace vesk::test {

inline models::DocumentInfo document(std::string id, std::string text = "",
                                     std::optional<models::Metadata> metadata = std::nullopt) {
  return {std::move(id), std::move(text), std::move(metadata), std::nullopt};
}

// A session named `name` whose service calls go to `manage_url` (with no
// proxy or CA setting of the environment); nothing recorded yet.
inline session::SessionIndex make_session(const std::string& manage_url, std::string name = "session",
                                          std::string_view model_id = "custom") {
  auto created = session::SessionIndex::create(
      std::move(name), model_id, cloud::CloudClient(manage_url, "proj-test", "key-test", plain_client()));
  EXPECT_TRUE(created.ok());
  return std::move(created).value();
}

// The recorded ids, sorted.
inline std::vector<std::string> recorded_ids(const session::SessionIndex& session) {
  std::vector<std::string> ids;
  for (const auto& [id, record] : session.records()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The ids the index holds, sorted.
inline std::vector<std::string> indexed_ids(const session::SessionIndex& session) {
  std::vector<std::string> ids;
  for (const auto& document : session.index().get_documents(std::nullopt)) ids.push_back(document.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vesk::test
