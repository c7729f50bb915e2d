/*
 * Times a GET whose body is only counted, never stored. The curl handle is a function-local
 * static, so every call reuses it and its open connection. Calls must therefore not overlap on two
 * threads.
 */
#include "hosted_discard.hpp"

#include <memory>

#include <curl/curl.h>

#include "hosted_common.hpp"

namespace vesk::bench {

namespace {

std::size_t count_body(char*, std::size_t size, std::size_t count, void* total) {
  *static_cast<std::size_t*>(total) += size * count;
  // Returning the full size tells curl that every byte was taken; any other value would abort the
  // transfer.
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

Discarded discarding_get(const std::string& url) {
  // One handle for the whole run, so that its connection stays open between rounds.
  static const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) fail("curl_easy_init", "no handle");
  Discarded out;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  // An empty proxy string turns off any proxy taken from the environment.
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, count_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &out.bytes);
  const auto start = Clock::now();
  const CURLcode code = curl_easy_perform(easy.get());
  out.seconds = seconds_since(start);
  long status = 0;
  // status stays 0 when no response arrived at all.
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status != 200) {
    fail("GET " + url, std::string(curl_easy_strerror(code)) + ", status " + std::to_string(status));
  }
  return out;
}

}  // namespace vesk::bench
