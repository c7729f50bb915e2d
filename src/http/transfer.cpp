#include "http/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "http/token.hpp"

namespace vesk::http {

namespace {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// What the callbacks collect while curl runs.
struct Collector {
  ExchangeResult& result;
  const std::stop_token& cancel;
  CURL* easy;
  bool head_complete = false;
  bool body_started = false;
  curl_off_t received = 0;  // bytes of heads and body so far
};

// The most a body's announced length makes us reserve up front; a longer
// body still arrives whole, growing as it comes.
constexpr curl_off_t kLargestReservation = curl_off_t{1} << 30;

int status_of_line(std::string_view status_line) {
  std::size_t blank = status_line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view code = status_line.substr(blank + 1, 3);
  int status = 0;
  std::from_chars(code.data(), code.data() + code.size(), status);
  return status;
}

// Called once per header line, status lines and the blank line ending a head
// included. A 1xx interim answer is dropped when the next head starts.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& collector = *static_cast<Collector*>(user);
  auto& result = collector.result;
  std::string_view line(data, size * count);
  collector.received += static_cast<curl_off_t>(line.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    result.headers.clear();
    result.status = status_of_line(line);
    collector.head_complete = false;
  } else if (collector.head_complete) {
    // trailer fields of a chunked body are not headers of the answer
  } else if (line.empty()) {
    collector.head_complete = result.status >= 200;
  } else if ((line.front() == ' ' || line.front() == '\t') && !result.headers.empty()) {
    std::string& value = result.headers.back().value;
    if (!value.empty()) value += ' ';
    value += trim_blanks(line);
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    result.headers.push_back(
        Header{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& collector = *static_cast<Collector*>(user);
  std::string& body = collector.result.body;
  if (!collector.body_started) {
    // Storing a large body by doubling copies it several times over: room
    // for the announced length is made once.
    collector.body_started = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(collector.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      body.reserve(static_cast<std::size_t>(std::min(length, kLargestReservation)));
  }
  body.append(data, size * count);
  collector.received += static_cast<curl_off_t>(size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Collector*>(user)->cancel.stop_requested() ? 1 : 0;
}

HeaderList make_header_list(const std::vector<std::string>& lines) {
  HeaderList list;
  for (const auto& line : lines) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return nullptr;
    list.release();
    list.reset(longer);
  }
  return list;
}

void set_options(CURL* easy, const Exchange& exchange, CurlHandle& handle, curl_slist* headers, Collector& collector) {
  curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle.error_buffer.data());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleConnectionLimit.count()));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed by the client, hop by hop
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // bodies stay as sent

  // Always set, so that curl never reads proxy variables of its own.
  curl_easy_setopt(easy, CURLOPT_PROXY, exchange.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, exchange.no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (exchange.trust != nullptr && (exchange.trust->ca_file || exchange.trust->ca_directory)) {
    const auto& trust = *exchange.trust;
    const char* file = trust.ca_file ? trust.ca_file->c_str() : nullptr;
    const char* directory = trust.ca_directory ? trust.ca_directory->c_str() : nullptr;
    curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    curl_easy_setopt(easy, CURLOPT_CAPATH, directory);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, directory);
  }

  switch (exchange.method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
    case Method::Put:
      // Never a null pointer: curl would read the body from stdin instead.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.empty() ? "" : exchange.body.data());
      if (exchange.method == Method::Put) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
      break;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &collector);

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(exchange.connect_limit.count(), 1)));
  if (exchange.time_limit) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(exchange.time_limit->count(), 1)));
  }
}

// Bytes moved so far in either direction: what the callbacks received and
// what curl sent.
curl_off_t bytes_moved(const Collector& collector) {
  curl_off_t sent = 0;
  curl_easy_getinfo(collector.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  return collector.received + sent;
}

// Our own stall check rather than curl's low-speed limit, which would also
// cut a transfer that trickles slower than its minimum rate.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  StallWatch(std::chrono::milliseconds limit, const Collector& collector)
      : limit_(limit), collector_(collector), moved_(bytes_moved(collector)), last_move_(Clock::now()) {}

  // True once no byte moved for the limit.
  bool stalled(Clock::time_point now) {
    curl_off_t moved = bytes_moved(collector_);
    if (moved != moved_) {
      moved_ = moved;
      last_move_ = now;
    }
    return now - last_move_ >= limit_;
  }

  // How long a wait may last before the next check is due.
  std::chrono::milliseconds until_due(Clock::time_point now) const {
    return std::chrono::ceil<std::chrono::milliseconds>(last_move_ + limit_ - now);
  }

 private:
  std::chrono::milliseconds limit_;
  const Collector& collector_;
  curl_off_t moved_;
  Clock::time_point last_move_;
};

// The longest single wait of the loop below.
constexpr std::chrono::milliseconds kLongestWait{1000};

// Runs the transfer on the handle's multi handle, so that a stop request can
// wake the wait at once instead of at curl's next progress call.
struct RunResult {
  CURLcode code = CURLE_OK;
  bool aborted = false;
};

RunResult run(CurlHandle& handle, const std::stop_token& cancel, StallWatch& stall) {
  RunResult outcome;
  if (curl_multi_add_handle(handle.multi, handle.easy) != CURLM_OK) {
    outcome.code = CURLE_FAILED_INIT;
    return outcome;
  }
  {
    std::stop_callback wake(cancel, [multi = handle.multi] { curl_multi_wakeup(multi); });
    for (;;) {
      if (cancel.stop_requested()) {
        outcome.aborted = true;
        break;
      }
      int running = 0;
      if (curl_multi_perform(handle.multi, &running) != CURLM_OK) {
        outcome.code = CURLE_FAILED_INIT;
        break;
      }
      bool finished = false;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(handle.multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle.easy) {
          outcome.code = message->data.result;
          finished = true;
        }
      }
      if (finished) break;
      auto now = StallWatch::Clock::now();
      if (stall.stalled(now)) {
        outcome.code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      auto wait = std::clamp(stall.until_due(now), std::chrono::milliseconds(1), kLongestWait);
      if (curl_multi_poll(handle.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
        outcome.code = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(handle.multi, handle.easy);
  if (outcome.code == CURLE_ABORTED_BY_CALLBACK) outcome.aborted = true;
  return outcome;
}

std::string cause_of(CURLcode code, const CurlHandle& handle) {
  if (code == CURLE_OPERATION_TIMEDOUT) return "operation timed out";
  std::string_view buffer(handle.error_buffer.data());
  if (!buffer.empty()) return std::string(buffer);
  return curl_easy_strerror(code);
}

}  // namespace

ExchangeResult run_exchange(CurlHandle& handle, const Exchange& exchange) {
  ExchangeResult result;
  HeaderList headers = make_header_list(exchange.header_lines);
  if (!headers && !exchange.header_lines.empty()) {
    result.cause = "out of memory";
    return result;
  }

  curl_easy_reset(handle.easy);
  handle.error_buffer[0] = '\0';
  Collector collector{result, exchange.cancel, handle.easy};
  set_options(handle.easy, exchange, handle, headers.get(), collector);

  StallWatch stall(exchange.stall_limit, collector);
  RunResult run_result = run(handle, exchange.cancel, stall);
  if (run_result.aborted) {
    result.outcome = Outcome::Aborted;
    result.cause = kAbortedCause;
  } else if (run_result.code == CURLE_OK) {
    result.outcome = collector.head_complete ? Outcome::Complete : Outcome::Failed;
    if (!collector.head_complete) result.cause = "connection closed before an answer arrived";
  } else if (collector.head_complete) {
    result.outcome = Outcome::HeadOnly;
    result.cause = cause_of(run_result.code, handle);
  } else {
    result.outcome = Outcome::Failed;
    result.cause = cause_of(run_result.code, handle);
  }
  // Nothing may point into this exchange once it is over.
  curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle.easy, CURLOPT_ERRORBUFFER, nullptr);
  return result;
}

}  // namespace vesk::http
