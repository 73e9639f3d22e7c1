// Fetching from a real HTTPS server with a throw-away CA: what is accepted and what is refused.
#include "update_test_util.h"

namespace korvanex::update::testing {
namespace {

// These tests fetch over HTTPS from the fixture's server, partly through cloud_conf_get() and
// partly through an HttpsFetcher of their own that is given the test CA. Each one looks at both
// the return value and the disk, since a refused fetch must leave neither a target nor a
// ".download" file. settings and update_ are shared, so update_ is reset whenever the server
// address changes.
class UpdateFetch : public UpdateFixture {};

TEST_F(UpdateFetch, ServerFileReplacesTheLocalCopy) {
  serve("cloud_conf.json", "new");
  spit(dir / "cloud_conf.json", "old");
  EXPECT_TRUE(update().cloud_conf_get("cloud_conf.json"));
  EXPECT_EQ(slurp(dir / "cloud_conf.json"), "new");
  EXPECT_TRUE(logged("删除旧配置文件..."));
  EXPECT_FALSE(std::filesystem::exists(dir / "cloud_conf.json.download"));
}

TEST_F(UpdateFetch, RefusalsLeaveNoFile) {
  // 1,048,577 bytes, one more than 1 MiB, so the limit is tested at its edge.
  serve("big.json", std::string((1 << 20) + 1, 'x'));
  serve("ok.json", "{}");
  struct Case {
    const char* name;
    std::string server;  // base address used for the fetch
    std::string file;
  } cases[] = {
      {"missing on the server", server().base(), "absent.json"},
      {"larger than 1 MiB", server().base(), "big.json"},
      {"certificate for another host", server().base("wronghost"), "ok.json"},
      {"certificate of an unknown CA", server().base("untrusted"), "ok.json"},
      {"nothing listening", "https://127.0.0.1:1", "ok.json"},
      {"plain http", "http://127.0.0.1:1", "ok.json"},
  };
  for (const Case& c : cases) {
    settings.server = c.server;
    update_.reset();
    // An old copy is written for each case, so its absence afterwards shows that it was removed
    // rather than never there.
    spit(dir / c.file, "old");
    EXPECT_FALSE(update().cloud_conf_get(c.file)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / c.file)) << c.name << ": the old copy is gone all the same";
    EXPECT_FALSE(std::filesystem::exists(dir / (c.file + ".download"))) << c.name;
  }
  EXPECT_TRUE(logged("服务器连接异常!"));
}

TEST_F(UpdateFetch, RedirectsAreFollowedOnlyToHttps) {
  serve("target.json", "body");
  // The server's certificate comes from a throw-away CA, so the fetcher has to be told of it.
  HttpsFetcher net(HttpsOptions{server().ca_file()});
  std::string why;
  std::string to_https = server().base() + "/redirect?to=" + server().url("Korvanex/target.json");
  EXPECT_TRUE(net.download(to_https, dir / "a", kMaxSmallFileBytes, {}, &why)) << why;
  EXPECT_EQ(slurp(dir / "a"), "body");
  std::string to_http = server().base() + "/redirect?to=http://127.0.0.1:1/Korvanex/target.json";
  EXPECT_FALSE(net.download(to_http, dir / "b", kMaxSmallFileBytes, {}, &why));
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  // A reachable server is not enough for a probe: an error status counts as failure.
  EXPECT_FALSE(net.probe(server().base() + "/status/404", 10, &why));
  EXPECT_TRUE(net.probe(server().url("Korvanex/target.json"), 10, &why)) << why;
  serve("large.bin", std::string(3 << 20, 'l'));
  EXPECT_TRUE(net.probe(server().url("Korvanex/large.bin"), 10, &why)) << "a file over 1 MiB answers a probe: " << why;
}

TEST_F(UpdateFetch, ProgressIsPublishedOnlyWhenTheSizeIsKnown) {
  std::string body(300000, 'p');
  serve("f.bin", body);
  std::vector<double> seen;
  // The gauge receives what fun() works out from the received and total byte counts, so the list
  // records every published percentage in order.
  update().gauge().subscribe([&](double m) { seen.push_back(m); });
  std::string why;
  HttpsFetcher net(HttpsOptions{server().ca_file()});
  ASSERT_TRUE(net.download(server().url("Korvanex/f.bin"), dir / "f", kMaxFileBytes,
                           [&](auto d, auto t) { update().fun(d, t); }, &why)) << why;
  // Stops the test here if nothing was published, because back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  seen.clear();
  ASSERT_TRUE(net.download(server().base() + "/nolength/Korvanex/f.bin", dir / "g", kMaxFileBytes,
                           [&](auto d, auto t) { update().fun(d, t); }, &why)) << why;
  EXPECT_EQ(slurp(dir / "g"), body);
  EXPECT_TRUE(seen.empty()) << "no size, no percentage (and no division by zero)";
  // Without a length the cap is enforced while receiving.
  EXPECT_FALSE(net.download(server().base() + "/nolength/Korvanex/f.bin", dir / "h", 1000, {}, &why));
  EXPECT_FALSE(std::filesystem::exists(dir / "h"));
}

}  // namespace
}  // namespace korvanex::update::testing
