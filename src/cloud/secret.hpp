#pragma once
// Keeps the project key out of error texts. A peer may echo it (in the body
// of a 401, a download's error page), a caller may have put it in the
// endpoint URL, and whatever ends up in an error reaches users and logs.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "cloud/error.hpp"
#include "http/error.hpp"
#include "utils/result.hpp"

namespace vesk::cloud {

inline constexpr std::string_view kHiddenSecret = "***";

// Every occurrence of `secret` replaced by kHiddenSecret, whatever form each
// of its characters is written in, forms mixed within one occurrence: the
// character itself, %XX (hex in either case; a non-ASCII character as its
// UTF-8 bytes), `+` for a space, or a JSON string escape (`\/`, `\"`,
// `\\`, `\b` `\f` `\n` `\r` `\t`, `\uXXXX`, a surrogate pair). The whole
// written span goes. An empty secret hides nothing.
void hide_secret(std::string& text, std::string_view secret);
void hide_secret(std::optional<std::string>& text, std::string_view secret);
void hide_secret(http::Error& error, std::string_view secret);

// The texts of any error of the core (CloudError, and the errors that wrap
// it): the payloads' `message`, `name` and nested `error` members.
template <class Error>
  requires requires(const Error& e) { e.variant(); }
void hide_secret(Error& error, std::string_view secret) {
  if (secret.empty()) return;
  auto value = error.variant();
  std::visit(
      [&](auto& payload) {
        if constexpr (requires { payload.message; }) hide_secret(payload.message, secret);
        if constexpr (requires { payload.name; }) hide_secret(payload.name, secret);
        if constexpr (requires { payload.error; }) hide_secret(payload.error, secret);
      },
      value);
  error = std::visit([](auto&& payload) { return Error(std::move(payload)); }, std::move(value));
}

template <class Error>
Error without_secret(Error error, std::string_view secret) {
  hide_secret(error, secret);
  return error;
}

template <class T, class Error>
Result<T, Error> without_secret(Result<T, Error> result, std::string_view secret) {
  if (!result) return err(without_secret(std::move(result).error(), secret));
  return result;
}

}  // namespace vesk::cloud
