// See https_fetcher.h. The protocol limits are set both for the first request and for redirects
// (CURLOPT_PROTOCOLS_STR / CURLOPT_REDIR_PROTOCOLS_STR), so an https address that redirects to
// http fails with "protocol not supported" instead of being followed. The size limit is enforced
// in the write callback as well as by CURLOPT_MAXFILESIZE_LARGE, because a chunked response
// announces no size.
#include "app/update/https_fetcher.h"

#include "text/strings.h"

#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace korvanex::update {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::FILE* out = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t written = 0;
  bool too_large = false;
  bool stop_at_first_byte = false;  // a probe reads no body
  bool write_failed = false;
  const ProgressHook* hook = nullptr;
  std::uint64_t total = 0;
  const std::atomic<bool>* abort = nullptr;
  CURL* handle = nullptr;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * n;
  if (t->stop_at_first_byte) return 0;
  if (t->written + bytes > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (t->out && std::fwrite(data, 1, bytes, t->out) != bytes) {
    t->write_failed = true;
    return 0;
  }
  t->written += bytes;
  if (t->total == 0 && t->handle) {
    // The size is known once the headers are in, which may be before the first progress call.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      t->total = static_cast<std::uint64_t>(length);
  }
  if (t->hook && *t->hook) (*t->hook)(t->written, t->total);
  return bytes;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (dltotal > 0) t->total = static_cast<std::uint64_t>(dltotal);
  return t->abort && t->abort->load() ? 1 : 0;
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Handle make_handle(const std::string& url, const HttpsOptions& options, Transfer& t, std::string* error) {
  global_init();
  Handle h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) {
    if (error) *error = "cannot create a transfer";
    return h;
  }
  CURL* c = h.get();
  t.handle = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Korvanex-update");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  return h;
}

}  // namespace

bool is_https_url(const std::string& url) {
  return url.size() > 8 && lower(std::string_view(url).substr(0, 8)) == "https://";
}

HttpsFetcher::HttpsFetcher(HttpsOptions options) : options_(std::move(options)) {}

bool HttpsFetcher::probe(const std::string& url, double timeout_s, std::string* error) {
  if (!is_https_url(url)) {
    if (error) *error = "not an https address: " + url;
    return false;
  }
  Transfer t;
  // The probe reads no body, but the announced size must not refuse it: a large file is probed too.
  t.max_bytes = kMaxFileBytes;
  t.stop_at_first_byte = true;
  t.abort = options_.abort;
  Handle h = make_handle(url, options_, t, error);
  if (!h) return false;
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_s * 1000));
  CURLcode rc = curl_easy_perform(h.get());
  // Stopping at the first byte of the body shows up as a write error: the answer was a success.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && !t.too_large)) return true;
  if (error) *error = curl_easy_strerror(rc);
  return false;
}

bool HttpsFetcher::download(const std::string& url, const std::filesystem::path& to, std::uint64_t max_bytes,
                            const ProgressHook& hook, std::string* error) {
  if (!is_https_url(url)) {
    if (error) *error = "not an https address: " + url;
    return false;
  }
  Transfer t;
  t.max_bytes = max_bytes;
  t.hook = &hook;
  t.abort = options_.abort;
  Handle h = make_handle(url, options_, t, error);
  if (!h) return false;
  t.out = std::fopen(to.c_str(), "wbe");
  if (!t.out) {
    if (error) *error = "cannot create " + to.string();
    return false;
  }
  if (hook) hook(0, 0);
  CURLcode rc = curl_easy_perform(h.get());
  bool flushed = std::fflush(t.out) == 0 && ::fsync(fileno(t.out)) == 0;
  bool closed = std::fclose(t.out) == 0;
  std::string why;
  if (t.too_large)
    why = "the file is larger than " + std::to_string(max_bytes) + " bytes";
  else if (t.write_failed || !flushed || !closed)
    why = "cannot write " + to.string();
  else if (rc != CURLE_OK)
    why = curl_easy_strerror(rc);
  if (why.empty()) return true;
  std::error_code ec;
  std::filesystem::remove(to, ec);
  if (error) *error = why;
  return false;
}

}  // namespace korvanex::update
