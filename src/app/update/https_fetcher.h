// The update's one way to the network: HttpFetcher, and HttpsFetcher, its libcurl implementation.
//
// Policy (every request): https only, also after a redirect (a redirect to anything else fails);
// the server's certificate and host name are verified against the system's CA store, or against
// `ca_file` when one is given (tests use a throw-away CA); connecting may take 10 s; a transfer
// slower than 1 KiB/s for 30 s is abandoned; a body larger than the caller's limit is abandoned
// and its partial file removed. Setting the abort flag ends a running transfer within about a
// second. Nothing here writes outside the file the caller names.
//
//   HttpsFetcher net({.ca_file = "/tmp/ca.pem"});
//   if (net.probe(url, 10.0, &why)) net.download(url, target_dir / "x.download", kMaxFileBytes, hook, &why);
//
// Safe to use from several threads at once (each call has its own curl handle).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace korvanex::update {

// Called on the downloading thread: once with 0 bytes before the first block, then after each
// block; `total` is 0 when the server did not say how large the body is.
using ProgressHook = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::uint64_t kMaxSmallFileBytes = 1ull << 20;  // manifest, notices, notes
inline constexpr std::uint64_t kMaxFileBytes = 2ull << 30;       // files the manifest names

class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  // True when the address answers with a success status within `timeout_s`; the body is not read.
  [[nodiscard]] virtual bool probe(const std::string& url, double timeout_s, std::string* error) = 0;
  // Writes the body to `to` (created or truncated). On failure `to` is removed and `error` says why.
  [[nodiscard]] virtual bool download(const std::string& url, const std::filesystem::path& to,
                                      std::uint64_t max_bytes, const ProgressHook& hook, std::string* error) = 0;
};

struct HttpsOptions {
  std::string ca_file;                        // empty: the system's CA store
  const std::atomic<bool>* abort = nullptr;   // set: running and later transfers fail at once
};

class HttpsFetcher : public HttpFetcher {
 public:
  explicit HttpsFetcher(HttpsOptions options = {});
  bool probe(const std::string& url, double timeout_s, std::string* error) override;
  bool download(const std::string& url, const std::filesystem::path& to, std::uint64_t max_bytes,
                const ProgressHook& hook, std::string* error) override;

 private:
  HttpsOptions options_;
};

// True when `url` starts with "https://" (any capitals) and names a host.
bool is_https_url(const std::string& url);

}  // namespace korvanex::update
