// The project key never shows in an error text: the redaction itself, and
// every operation of the service's clients against a service that echoes it.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "cloud/secret.hpp"
#include "session/error.hpp"
#include "test_manager_support.hpp"
#include "test_session_support.hpp"

namespace vesk::test {
namespace {

using cloud::hide_secret;
using cloud::without_secret;

// One redaction: the text, the secret, and the expected text after hide_secret.
struct HideCase {
  const char* name;
  std::string text;
  std::string secret;
  std::string hidden;

  // gtest prints a failing parameter through this, so only the case name shows, not the texts.
  friend void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }
};

class SecretText : public ::testing::TestWithParam<HideCase> {};

// hide_secret rewrites the string in place.
TEST_P(SecretText, EveryOccurrenceBecomesStars) {
  const auto& c = GetParam();
  std::string text = c.text;
  hide_secret(text, c.secret);
  EXPECT_EQ(text, c.hidden);
}

// Each occurrence becomes exactly "***", whatever its written length. It may be raw,
// percent-encoded (either hex case, + for space) or JSON-escaped, even mixed within one
// occurrence. For example, "50%25" is "50%" with its % encoded, so the whole span goes. Near
// misses stay: one character or case off, an escape cut at the end, a lone surrogate. An empty
// secret changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Secret, SecretText,
    ::testing::Values(HideCase{"Once", "bad key KEY!", "KEY", "bad key ***!"},
                      HideCase{"Adjacent", "KEYKEY", "KEY", "******"},
                      HideCase{"EmptySecretHidesNothing", "text", "", "text"},
                      HideCase{"StarsOfItsOwn", "a*b", "*", "a***b"},
                      HideCase{"PercentEncoded", "url /k%20y%2F%C3%A9/ and k y/\xC3\xA9", "k y/\xC3\xA9",
                               "url /***/ and ***"},
                      HideCase{"UnreservedNeedNoEncoding", "sk-a.b_c~d", "sk-a.b_c~d", "***"},
                      HideCase{"PercentLowerCaseHex", "?key=AbC%2fdE%2bf%3d%3d&x", "AbC/dE+f==", "?key=***&x"},
                      HideCase{"PercentAllButSlash", "?key=AbC/dE%2Bf%3D%3D", "AbC/dE+f==", "?key=***"},
                      HideCase{"PercentOfUnreserved", "%41%62C/dE+f==", "AbC/dE+f==", "***"},
                      HideCase{"PlusForSpace", "?key=sk+secret+key&", "sk secret key", "?key=***&"},
                      HideCase{"JsonSlash", R"({"error": "invalid key AbC\/dE+f=="})", "AbC/dE+f==",
                               R"({"error": "invalid key ***"})"},
                      HideCase{"JsonQuoteAndBackslash", R"("q\"u\\ote")", R"(q"u\ote)", R"("***")"},
                      HideCase{"JsonControlEscapes", R"(<a\b\f\n\r\tz>)", "a\b\f\n\r\tz", "<***>"},
                      HideCase{"JsonUnicodeEitherCase", R"(cl\u00e9-secr\u00E8te)",
                               "cl\xC3\xA9-secr\xC3\xA8te", "***"},
                      HideCase{"JsonUnicodeOfAscii", R"(\u006B\u0065y)", "key", "***"},
                      HideCase{"JsonSurrogatePair", R"(k\ud83d\uDD11y)", "k\xF0\x9F\x94\x91y", "***"},
                      HideCase{"FormsMixedInOneOccurrence", "cl%c3\xA9" R"(\/s+%65\u0063r)", "cl\xC3\xA9/s ecr",
                               "***"},
                      HideCase{"AdjacentInTwoForms", R"(AbC\/dE+f==AbC%2FdE%2Bf%3D%3D)", "AbC/dE+f==", "******"},
                      HideCase{"WholeWrittenSpanGoes", "50%25 off", "50%", "*** off"},
                      HideCase{"EscapedBackslashGoesWhole", R"(a\\b)", R"(a\)", "***b"},
                      HideCase{"OneCharacterShortStays", "AbC/dE+f=!", "AbC/dE+f==", "AbC/dE+f=!"},
                      HideCase{"OtherCaseStays", "abc/de+F==", "AbC/dE+f==", "abc/de+F=="},
                      HideCase{"CutPercentAtTheEndStays", "AbC/dE+f=%3", "AbC/dE+f==", "AbC/dE+f=%3"},
                      HideCase{"CutEscapeAtTheEndStays", R"(AbC\/dE+f=\u003)", "AbC/dE+f==", R"(AbC\/dE+f=\u003)"},
                      HideCase{"LoneSurrogateStays", R"(k\ud83dy k\ud83d\u0079)", "k\xF0\x9F\x94\x91y",
                               R"(k\ud83dy k\ud83d\u0079)"}),
    [](const auto& info) { return std::string(info.param.name); });

// without_secret reaches every text payload at every layer: the URL and the cause of a transport
// error, a CloudError inside a ManagerError, and session errors. The JobTimeout number is not
// text, so a secret "5" leaves it alone.
TEST(SecretErrors, EveryPayloadOfEveryLayer) {
  const cloud::CloudError transport =
      cloud::RequestFailed{http::Error{http::ErrorKind::Request, "http://h/?k=KEY", "KEYKEY refused"}};
  EXPECT_EQ(without_secret(transport, "KEY").to_string(),
            "HTTP request failed: error sending request for url (http://h/?k=***): ****** refused");
  EXPECT_EQ(without_secret(cloud::CloudError(cloud::JobTimeout{5}), "5").to_string(), "Job timed out after 5 seconds");
  EXPECT_EQ(without_secret(cloud::CloudError(cloud::UploadFailed{"x"}), "").to_string(), "Upload failed: x");

  EXPECT_EQ(without_secret(manager::ManagerError(manager::CloudFailure{transport}), "KEY").debug_string(),
            R"(CloudError(RequestFailed(Error { kind: Request, url: "http://h/?k=***", cause: "****** refused" })))");
  EXPECT_EQ(without_secret(manager::ManagerError(manager::DeserializationError{"Unknown model id: KEY"}), "KEY")
                .to_string(),
            "Deserialization error: Unknown model id: ***");
  EXPECT_EQ(without_secret(manager::ManagerError(manager::IndexNotLoaded{"KEY"}), "KEY").to_string(),
            "Index not loaded: ***");
  EXPECT_EQ(without_secret(session::SessionError(session::Other{"KEY"}), "KEY").to_string(), "***");

  // A successful Result passes through with its value.
  Result<int, cloud::CloudError> fine = 7;
  EXPECT_EQ(*without_secret(std::move(fine), "KEY"), 7);
}

// ----- against the reference service --------------------------------------

// Lower case, so that it can stand in a host name as it is; its "/" makes
// its percent-encoded form differ.
const std::string kKey = "sk-s3cret/k";
// kKey with its "/" percent-encoded, the form a URL would carry.
const std::string kEncodedKey = "sk-s3cret%2Fk";

// fail runs one operation that should fail and returns the texts to search.
struct OperationCase {
  const char* name;
  // Runs the failing operation; its error text (and debug form, if any).
  std::function<std::string(ServiceProcess&, runtime::Runtime&)> fail;

  friend void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }
};

// SetUp makes kKey the service's accepted key and hosts "docs". So with kKey, only the fault or
// unreachable URL each case sets makes its operation fail.
class SecretOperations : public ManagerTest, public ::testing::WithParamInterface<OperationCase> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    service().control(http::Method::Post, "credentials", {{"projectKey", kKey}});
    host(docs_index());
  }
  runtime::Runtime runtime_;
};

// An IndexManager over its own CloudClient. The key defaults to kKey; only the host case passes
// another.
manager::IndexManager manager_at(std::string base_url, std::string key = kKey) {
  return manager::IndexManager(cloud::CloudClient(std::move(base_url), "proj-test", std::move(key), plain_client()));
}

// A session index named "session" with model "custom", talking to the service with kKey.
session::SessionIndex session_at(const ServiceProcess& service) {
  auto created = session::SessionIndex::create(
      "session", "custom", cloud::CloudClient(service.manage_url(), "proj-test", kKey, plain_client()));
  EXPECT_TRUE(created.ok());
  return std::move(created).value();
}

// Joins the display and debug texts, so the key must be hidden in both.
std::string texts_of(const manager::ManagerError& error) {
  return error.to_string() + "\n" + error.debug_string();
}

// A success returns "(loaded)", which holds no "***" and so fails TheKeyIsHidden.
std::string load_failure(manager::IndexManager manager, runtime::Runtime& runtime) {
  auto loaded = manager.load_index(runtime, "docs");
  return loaded.ok() ? "(loaded)" : texts_of(loaded.error());
}

// Makes the service answer requests matched by where with the given status and a body holding the
// key both raw and percent-encoded, so both forms must be redacted.
void echo_key(const ServiceProcess& service, nlohmann::json where, int status) {
  where["status"] = status;
  where["body"] = "refused: " + kKey + " (" + kEncodedKey + ")";
  service.fault(where);
}

// "sk-s3cret" starts both the raw and the encoded key, so one search catches either form.
TEST_P(SecretOperations, TheKeyIsHidden) {
  const std::string text = GetParam().fail(service(), runtime_);
  EXPECT_EQ(text.find("sk-s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("***"), std::string::npos) << text;
}

// Port 1 of loopback: nothing listens there.
INSTANTIATE_TEST_SUITE_P(
    Secret, SecretOperations,
    ::testing::Values(
        OperationCase{"Load",
                      [](ServiceProcess& s, runtime::Runtime& r) {
                        // The refused getIndex ends the load with a 401 whose body echoes the key.
                        echo_key(s, {{"action", "getIndex"}}, 401);
                        return load_failure(manager_at(s.manage_url()), r);
                      }},
        OperationCase{"Refresh",
                      [](ServiceProcess& s, runtime::Runtime& r) {
                        // The first load must succeed, so that the refresh, not the load, meets
                        // the fault on getIndexUrl.
                        auto manager = manager_at(s.manage_url());
                        EXPECT_TRUE(manager.load_index(r, "docs").ok());
                        echo_key(s, {{"action", "getIndexUrl"}}, 500);
                        auto refreshed = manager.refresh_index("docs");
                        return refreshed.ok() ? "(refreshed)" : texts_of(refreshed.error());
                      }},
        OperationCase{"Download",
                      [](ServiceProcess& s, runtime::Runtime& r) {
                        // Matched by path, so the failure lands on a file download rather than on
                        // a service call.
                        echo_key(s, {{"path", "/files/"}}, 403);
                        return load_failure(manager_at(s.manage_url()), r);
                      }},
        OperationCase{"KeyInThePath",
                      [](ServiceProcess&, runtime::Runtime& r) {
                        // In this and the next cases no service answers. The key reaches the error
                        // only through the URL in the transport error: in the path, query, user
                        // info or host.
                        return load_failure(manager_at("http://127.0.0.1:1/" + kEncodedKey + "/v1/manage"), r);
                      }},
        OperationCase{"KeyInTheQuery",
                      [](ServiceProcess&, runtime::Runtime& r) {
                        return load_failure(manager_at("http://127.0.0.1:1/v1/manage?key=" + kKey), r);
                      }},
        OperationCase{"KeyInTheUserInfo",
                      [](ServiceProcess&, runtime::Runtime& r) {
                        return load_failure(manager_at("http://me:" + kEncodedKey + "@127.0.0.1:1/v1/manage"), r);
                      }},
        OperationCase{"KeyInTheHost",
                      [](ServiceProcess&, runtime::Runtime& r) {
                        // curl answers *.localhost with loopback, asking no resolver.
                        return load_failure(manager_at("http://sk-s3cret.localhost:1/v1/manage", "sk-s3cret"), r);
                      }},
        OperationCase{"SessionLoad",
                      [](ServiceProcess& s, runtime::Runtime& r) {
                        // The fault is on getIndexUrl, and the session load must fail there.
                        echo_key(s, {{"action", "getIndexUrl"}}, 401);
                        auto loaded = session_at(s).load_index(r, "docs");
                        return loaded.ok() ? "(loaded)" : loaded.error().to_string();
                      }},
        OperationCase{"SessionPush",
                      [](ServiceProcess& s, runtime::Runtime&) {
                        auto pushed = session_at(s);
                        // One document with a one-value embedding, added before the fault, gives
                        // push_index something to send.
                        EXPECT_TRUE(pushed.add_docs({document("a", "alpha")}, {{1.0f}}, std::nullopt).ok());
                        echo_key(s, {{"action", "pushLocalIndex"}}, 500);
                        auto result = pushed.push_index();
                        return result.ok() ? "(pushed)" : result.error().to_string();
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// With auto refresh, a failed poll is not returned to any caller but logged as a warning, which
// must be redacted too.
TEST_F(SecretOperations, TheAutoRefreshWarningHidesTheKey) {
  CapturedLog log;
  {
    // The manager and its runtime end with this block, before the log is read.
    auto manager = manager_at(service().manage_url());
    runtime::Runtime runtime;
    // 5 ms polling makes a failing poll follow soon after the fault is set.
    ASSERT_TRUE(manager
                    .load_index(runtime, "docs",
                                manager::LoadOptions{.auto_refresh = true, .polling_period = 5ms})
                    .ok());
    echo_key(service(), {{"action", "getIndex"}}, 500);
    // Fails the test if no warning record appears.
    ASSERT_TRUE(eventually([&] { return !log.records().empty(); }));
  }
  const std::string warning = log.records().front().message;
  EXPECT_EQ(warning.find("sk-s3cret"), std::string::npos) << warning;
  // Both the raw and the encoded key in the echoed body became "***".
  EXPECT_NE(warning.find("refused: *** (***)"), std::string::npos) << warning;
}

}  // namespace
}  // namespace vesk::test
