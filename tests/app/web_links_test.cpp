// The web links' addresses: the run's language picks the site and page, config.ini's [links]
// picks the host, and nothing in the settings can make a link anything but https.
#include <gtest/gtest.h>

#include "app/web_links.h"

namespace korvanex {
namespace {

// Checks the two steps from a setting to an address: host_from_setting reduces a configured value
// to a host or refuses it, and web_link_target joins the host with the page for the language. A
// refused setting never breaks a link, since the built-in host is used and a note says so. Both
// tests are tables and work on parsed text without opening a browser.
TEST(WebLinksTest, LanguageAndSettingsPickTheAddress) {
  // One setting of each kind: a bare host with a port, a refused http address, and an https
  // address whose scheme and closing slash are stripped.
  auto conf = IniConfig::parse(
      "[links]\r\ndeveloper_site = docs.example.org:8443\r\nforum_cn_site = http://plain.example.org\r\n"
      "github_site = https://git.example.org/\r\n\r\n");
  ASSERT_TRUE(conf);
  struct Case {
    WebLink link;
    bool chinese;
    const char* url;
    const char* caption;
    // Expected only where the refused setting would have been used: the Chinese forum reports
    // forum_cn_site, the English one does not look at it.
    bool noted;  // a setting was ignored
  } cases[] = {
      {WebLink::Forum, true, "https://forum.zendrith.cn/c/lunabrook/58", "打开论坛失败", true},  // http refused
      {WebLink::Forum, false, "https://forum.zendrith.com/", "Failed to open forum", false},
      {WebLink::DownloadCentre, true, "https://docs.example.org:8443/resource-download", "打开下载中心失败", false},
      {WebLink::DownloadCentre, false, "https://docs.example.org:8443/en/resource-download",
       "Failed to open the download center", false},
      {WebLink::Github, true, "https://git.example.org/Lunabrook", "打开 github 失败", false},
      {WebLink::Lunabrook, true, "https://www.zendrith.cn/lunabrook/lunabrook", "打开 Lunabrook 失败", false},
      {WebLink::Lunabrook, false, "https://docs.example.org:8443/en/single-board-computer", "Failed to open Lunabrook",
       false},
      {WebLink::Zendrith, true, "https://www.zendrith.com/cn/", "打开 Zendrith 失败", false},
      {WebLink::Accessories, false,
       "https://docs.example.org:8443/doc/sbc/Lunabrook-Alder/en/Accessories/index.html",
       "Failed to open the accessories page", false},
  };
  for (const Case& c : cases) {
    WebLinkTarget target = web_link_target(c.link, c.chinese, *conf);
    EXPECT_EQ(target.url, c.url);
    EXPECT_EQ(target.failure_caption, c.caption) << c.url;
    EXPECT_EQ(!target.note.empty(), c.noted) << c.url << ": " << target.note;
  }
  // With no settings at all the built-in host is used.
  EXPECT_EQ(web_link_target(WebLink::Documents, false, IniConfig()).url,
            "https://developer.zendrith.com/doc/sbc/en/index.html");
}

TEST(WebLinksTest, OnlyHostNamesWithAnOptionalPortAreTakenFromSettings) {
  struct Case {
    const char* setting;
    // An https scheme and closing slashes are removed, then only a host with an optional port may
    // remain. A path, a user name, a leading dot or dash, and a port that is empty, not all digits
    // or as long as 123456 refuse the whole value; nothing is cut down to a usable part.
    const char* host;  // empty: refused
  } cases[] = {
      {"mirror.example.org", "mirror.example.org"},
      {"https://mirror.example.org/", "mirror.example.org"},
      {"mirror.example.org:8443", "mirror.example.org:8443"},
      {"http://mirror.example.org", ""},
      {"mirror.example.org/path", ""},
      {"user@mirror.example.org", ""},
      {"mirror.example.org:", ""},
      {"mirror.example.org:123456", ""},
      {"mirror.example.org:80a", ""},
      {"-mirror.example.org", ""},
      {".example.org", ""},
      {"", ""},
      {"///", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host_from_setting(c.setting), c.host) << c.setting;
}

}  // namespace
}  // namespace korvanex
