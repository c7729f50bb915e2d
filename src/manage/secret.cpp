/*
 * Masks a secret in the texts a CloudError carries. The error's variant is copied, each payload's
 * texts have every occurrence replaced by kHiddenSecret, and a new CloudError is built from the
 * edited copy.
 */
#include "manage/secret.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace vesk::manage {
namespace {

void hide(std::string& text, std::string_view secret) {
  // The search resumes after the inserted "***", which is not rescanned; with secret "k1", "k1k1"
  // becomes "******".
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHiddenSecret.size()))
    text.replace(at, secret.size(), kHiddenSecret);
}

void hide(std::optional<std::string>& text, std::string_view secret) {
  if (text) hide(*text, secret);
}

}  // namespace

cloud::CloudError without_secret(cloud::CloudError error, std::string_view secret) {
  // An empty secret returns the error unchanged, since an empty needle would match at every
  // position.
  if (secret.empty()) return error;
  cloud::CloudError::Variant value = error.variant();
  std::visit(
      [&](auto& payload) {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, cloud::RequestFailed>) {
          // RequestFailed keeps its texts in a nested error: the url and the cause are both
          // masked.
          hide(payload.error.url, secret);
          hide(payload.error.cause, secret);
        } else if constexpr (requires { payload.message; }) {
          hide(payload.message, secret);
        }
      },
      value);
  return std::visit([](auto&& payload) { return cloud::CloudError(std::move(payload)); }, std::move(value));
}

}  // namespace vesk::manage
