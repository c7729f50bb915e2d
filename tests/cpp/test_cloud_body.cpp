// Request bodies and the IndexUrls reader.

#include <gtest/gtest.h>

#include "cloud/client.hpp"

namespace vesk::cloud {
namespace {

// name is the test-name suffix. extra holds optional members to add to the envelope.
struct EnvelopeCase {
  const char* name;
  std::string action;
  std::optional<nlohmann::json> extra;
  std::string body;
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, SortedCompactBody) {
  const auto& c = GetParam();
  // The project is fixed to "proj-1" in every case.
  EXPECT_EQ(write_envelope(c.action, "proj-1", c.extra), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cloud, Envelope,
    ::testing::Values(
        EnvelopeCase{"NoExtra", "listIndexes", std::nullopt,
                     R"({"action":"listIndexes","projectId":"proj-1"})"},
        EnvelopeCase{"ExtraMembersSorted", "getDocs",
                     nlohmann::json{{"indexName", "docs"}, {"docIds", {"b", "a"}}},
                     R"({"action":"getDocs","docIds":["b","a"],"indexName":"docs","projectId":"proj-1"})"},
        EnvelopeCase{"JobIdBetween", "getJobStatus", nlohmann::json{{"jobId", "j1"}},
                     R"({"action":"getJobStatus","jobId":"j1","projectId":"proj-1"})"},
        EnvelopeCase{"ArrayAddsNothing", "listIndexes", nlohmann::json::array({1, 2}),
                     R"({"action":"listIndexes","projectId":"proj-1"})"},
        EnvelopeCase{"NullAddsNothing", "listIndexes", nlohmann::json(nullptr),
                     R"({"action":"listIndexes","projectId":"proj-1"})"},
        EnvelopeCase{"ExtraReplacesEnvelope", "getIndex",
                     nlohmann::json{{"action", "deleteIndex"}, {"projectId", 7}},
                     R"({"action":"deleteIndex","projectId":7})"},
        EnvelopeCase{"NestedObjectsSorted", "getDocs",
                     nlohmann::json{{"options", {{"z", 1}, {"B", {{"y", true}, {"a", nullptr}}}}},
                                    {"Z", 0.5}},
                     R"({"Z":0.5,"action":"getDocs","options":{"B":{"a":null,"y":true},"z":1},"projectId":"proj-1"})"},
        EnvelopeCase{"TextsEscapedNotAscii", "say\n\"hi\"",
                     nlohmann::json{{"text", "caf\xc3\xa9\x01/"}},
                     "{\"action\":\"say\\n\\\"hi\\\"\",\"projectId\":\"proj-1\",\"text\":"
                     "\"caf\xc3\xa9\\u0001/\"}"},
        EnvelopeCase{"MalformedUtf8Replaced", "a\xff", std::nullopt,
                     "{\"action\":\"a\xef\xbf\xbd\",\"projectId\":\"proj-1\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudRequestBody, DeclarationOrderAndAbsentIndexName) {
  // Unlike write_envelope, members come in declaration order (action, projectId, indexName) with
  // no sorting.
  EXPECT_EQ(write_request_body({"getIndex", "proj-1", "docs"}),
            R"({"action":"getIndex","projectId":"proj-1","indexName":"docs"})");
  // An absent indexName is left out entirely, not written as null.
  EXPECT_EQ(write_request_body({"getIndexUrl", "p\"1", std::nullopt}),
            R"({"action":"getIndexUrl","projectId":"p\"1"})");
  EXPECT_EQ(write_request_body({"getIndex", "p", "a\tb\x1f"}),
            R"({"action":"getIndex","projectId":"p","indexName":"a\tb\u001f"})");
}

// urls holds the expected value. When it is nullopt, failure holds the exact expected error text.
struct UrlsCase {
  const char* name;
  std::string json;
  std::optional<IndexUrls> urls;
  std::string failure = {};
};

class IndexUrlsReader : public ::testing::TestWithParam<UrlsCase> {};

TEST_P(IndexUrlsReader, ObjectAndArrayForms) {
  const auto& c = GetParam();
  auto read = read_index_urls(c.json);
  if (c.urls) {
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, *c.urls);
  } else {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.failure);
  }
}

// Array form element 0 maps to indexUrl and element 1 to jsonUrl.
const IndexUrls kUrls{"http://h/i.vesk", "http://h/d.json"};

// The object form accepts keys in any order and skips unknown keys, even with nested values. The
// array form needs exactly two elements, and a third is reported as trailing characters. With both
// keys missing, indexUrl is named first. Duplicates fail at the second key, and null counts as a
// type error. Columns are 1-based, so empty input reports column 0.
INSTANTIATE_TEST_SUITE_P(
    Cloud, IndexUrlsReader,
    ::testing::Values(
        UrlsCase{"Object", R"( {"jsonUrl":"http://h/d.json","indexUrl":"http://h/i.vesk"} )",
                 kUrls},
        UrlsCase{"UnknownKeysSkipped",
                 R"({"indexUrl":"http://h/i.vesk","expires":[1,{"a":null}],"jsonUrl":"http://h/d.json"})",
                 kUrls},
        UrlsCase{"Array", R"(["http://h/i.vesk","http://h/d.json"])", kUrls},
        UrlsCase{"ArrayTooShort", R"(["http://h/i.vesk"])", std::nullopt,
                 "invalid length 1, expected struct IndexUrls with 2 elements at line 1 column 19"},
        UrlsCase{"ArrayTooLong", R"(["a","b","c"])", std::nullopt,
                 "trailing characters at line 1 column 10"},
        UrlsCase{"MissingJsonUrl", R"({"indexUrl":"a"})", std::nullopt,
                 "missing field `jsonUrl` at line 1 column 16"},
        UrlsCase{"MissingBothNamesIndexUrlFirst", "{}", std::nullopt,
                 "missing field `indexUrl` at line 1 column 2"},
        UrlsCase{"Duplicate", R"({"indexUrl":"a","indexUrl":"b","jsonUrl":"c"})", std::nullopt,
                 "duplicate field `indexUrl` at line 1 column 26"},
        UrlsCase{"NotAString", R"({"indexUrl":1,"jsonUrl":"c"})", std::nullopt,
                 "invalid type: integer `1`, expected a string at line 1 column 13"},
        UrlsCase{"NullIsNotAString", R"({"indexUrl":null,"jsonUrl":"c"})", std::nullopt,
                 "invalid type: null, expected a string at line 1 column 16"},
        UrlsCase{"NotARecord", R"("http://h/i.vesk")", std::nullopt,
                 "invalid type: string \"http://h/i.vesk\", expected struct IndexUrls at line 1 "
                 "column 17"},
        UrlsCase{"Empty", "", std::nullopt, "EOF while parsing a value at line 1 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::cloud
