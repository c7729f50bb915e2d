#include "cloud/secret.hpp"

namespace vesk::cloud {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The form a secret takes inside a URL: every byte but the unreserved ones
// as %XX.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHiddenSecret.size()))
    text.replace(at, secret.size(), kHiddenSecret);
}

}  // namespace

void hide_secret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  replace_all(text, secret);
  if (const std::string encoded = percent_encoded(secret); encoded != secret) replace_all(text, encoded);
}

void hide_secret(std::optional<std::string>& text, std::string_view secret) {
  if (text) hide_secret(*text, secret);
}

void hide_secret(http::Error& error, std::string_view secret) {
  hide_secret(error.url, secret);
  hide_secret(error.cause, secret);
}

}  // namespace vesk::cloud
