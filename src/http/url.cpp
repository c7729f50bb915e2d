/*
 * Parses request URLs and Location values with curl's URL API and keeps only http and https. part
 * copies one component into a std::string and frees curl's copy. read_parts fills a ParsedUrl and
 * reports a wrong scheme. The two public functions turn failures into a Builder Error or an empty
 * optional.
 */
#include "http/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace vesk::http {

namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

// Reads the parts of a parsed URL; the CURLUcode explains a failure.
CURLUcode read_parts(CURLU* url, ParsedUrl& parsed) {
  auto text = part(url, CURLUPART_URL);
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text || !scheme || !host || !port) return CURLUE_MALFORMED_INPUT;
  parsed = ParsedUrl{std::move(*text), std::move(*scheme), std::move(*host), std::move(*port)};
  if (parsed.scheme != "http" && parsed.scheme != "https") return CURLUE_UNSUPPORTED_SCHEME;
  return CURLUE_OK;
}

Error builder_error(std::string_view url, std::string cause) {
  return Error{ErrorKind::Builder, std::string(url), std::move(cause)};
}

}  // namespace

Result<ParsedUrl, Error> parse_request_url(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return err(builder_error(url, "out of memory"));
  std::string text(url);
  // An embedded NUL would cut the C string short, so such a URL is refused rather than parsed in
  // part.
  if (text.find('\0') != std::string::npos) return err(builder_error(url, curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  // Any scheme is accepted here so that read_parts can report an unsupported one with its own
  // message rather than as a parse failure.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  ParsedUrl parsed;
  if (code == CURLUE_OK) code = read_parts(handle.get(), parsed);
  if (code == CURLUE_UNSUPPORTED_SCHEME) return err(builder_error(url, "URL scheme is not allowed"));
  if (code != CURLUE_OK) return err(builder_error(url, curl_url_strerror(code)));
  return parsed;
}

std::optional<ParsedUrl> resolve_location(const ParsedUrl& base, std::string_view location) {
  UrlHandle handle(curl_url());
  // The base is set first so that the second set resolves a relative Location, such as "/next",
  // against it.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string target(location);
  if (target.find('\0') != std::string::npos) return std::nullopt;
  // The flags curl's own redirect following uses: spaces and other unsafe
  // characters in a Location are percent-encoded.
  if (curl_url_set(handle.get(), CURLUPART_URL, target.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl parsed;
  if (read_parts(handle.get(), parsed) != CURLUE_OK) return std::nullopt;
  return parsed;
}

}  // namespace vesk::http
