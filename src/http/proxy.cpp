/*
 * Builds proxy settings from an environment lookup. first_set picks a variable's lower- or
 * upper-case spelling, and from_environment falls back to ALL_PROXY for each scheme without a
 * proxy of its own. normalise_host_list tidies the NO_PROXY list, and for_scheme later picks the
 * http or https entry.
 */
#include "http/proxy.hpp"

#include <cstdlib>

#include "http/token.hpp"

namespace vesk::http {

namespace {

// The lower-case name wins only when its value is non-empty; an empty value falls through to the
// upper-case one, and "" comes back when neither has a value.
std::string first_set(const EnvironmentLookup& lookup, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (auto value = lookup(name); value && !value->empty()) return *value;
  }
  return {};
}

// "a.example, ,b.example " -> "a.example,b.example"
std::string normalise_host_list(std::string_view list) {
  std::string out;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = trim_blanks(list.substr(0, comma));
    if (!entry.empty()) {
      if (!out.empty()) out += ',';
      out += entry;
    }
    // The last entry has no comma after it. Without this break, remove_prefix(npos + 1) would
    // remove nothing and the loop would never end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ProxySettings ProxySettings::from_environment(const EnvironmentLookup& lookup) {
  ProxySettings settings;
  std::string all = first_set(lookup, "all_proxy", "ALL_PROXY");
  // Only presence counts, so even an empty REQUEST_METHOD drops both spellings of the http proxy.
  bool inside_cgi = lookup("REQUEST_METHOD").has_value();
  settings.http = inside_cgi ? std::string() : first_set(lookup, "http_proxy", "HTTP_PROXY");
  if (settings.http.empty()) settings.http = all;
  settings.https = first_set(lookup, "https_proxy", "HTTPS_PROXY");
  if (settings.https.empty()) settings.https = all;
  settings.no_proxy = normalise_host_list(first_set(lookup, "no_proxy", "NO_PROXY"));
  return settings;
}

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
  return scheme == "https" ? https : http;
}

}  // namespace vesk::http
