// The redaction of the project key reads text a peer sent: any bytes, escapes
// cut off at the end included. It reads nothing past the text; an empty key
// changes nothing; and for a key without `*` (which the stars themselves
// could spell) no raw key is left and hiding once more changes nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "cloud/secret.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Keys are short; a long one only makes every input slow.
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();

  std::string hidden = text;
  vesk::cloud::hide_secret(hidden, key);
  if (key.empty()) {
    FUZZ_CHECK(hidden == text);
    return 0;
  }
  if (key.find('*') == std::string::npos) {
    FUZZ_CHECK(hidden.find(key) == std::string::npos);
    std::string again = hidden;
    vesk::cloud::hide_secret(again, key);
    FUZZ_CHECK(again == hidden);
  }
  return 0;
}
