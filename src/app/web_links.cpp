/*
 * Resolves a menu link and a language flag to an https address by scanning a constant table. Each
 * row gives, per language, a site, a path and the caption for a failed opening; the site names the
 * config key that may replace its built-in host. A configured value passes through
 * host_from_setting() first, and the built-in host stays in use when nothing acceptable comes
 * back.
 */
#include "app/web_links.h"

#include <cctype>

namespace korvanex {
namespace {

constexpr const char* kLinksSection = "links";

// Rows point at these shared constants, so one setting moves every link that uses the same site.
struct SiteSetting {
  const char* key;
  const char* default_host;
};

constexpr SiteSetting kDeveloperSite{"developer_site", "developer.zendrith.com"};
constexpr SiteSetting kGithubSite{"github_site", "github.com"};
constexpr SiteSetting kForumCnSite{"forum_cn_site", "forum.zendrith.cn"};
constexpr SiteSetting kForumSite{"forum_site", "forum.zendrith.com"};
constexpr SiteSetting kCorporateCnSite{"corporate_cn_site", "www.zendrith.cn"};
constexpr SiteSetting kCorporateSite{"corporate_site", "www.zendrith.com"};

struct LinkTarget {
  const SiteSetting* site;
  const char* path;
  const char* caption;
};

struct WebLinkEntry {
  WebLink link;
  LinkTarget zh_cn;
  LinkTarget other;
};

// Rows are matched by their link value, so their order is free; a link without a row would yield
// an empty result.
const WebLinkEntry kWebLinks[] = {
    {WebLink::DownloadCentre,
     {&kDeveloperSite, "/resource-download", "打开下载中心失败"},
     {&kDeveloperSite, "/en/resource-download", "Failed to open the download center"}},
    {WebLink::Documents,
     {&kDeveloperSite, "/doc/sbc/", "打开文档中心失败"},
     {&kDeveloperSite, "/doc/sbc/en/index.html", "Failed to open document center"}},
    {WebLink::Github,
     {&kGithubSite, "/Lunabrook", "打开 github 失败"},
     {&kGithubSite, "/Lunabrook", "Failed to open GitHub"}},
    {WebLink::Forum,
     {&kForumCnSite, "/c/lunabrook/58", "打开论坛失败"},
     {&kForumSite, "/", "Failed to open forum"}},
    {WebLink::Accessories,
     {&kDeveloperSite, "/doc/sbc/Lunabrook-Alder/zh/Accessories/index.html", "打开配件页面失败"},
     {&kDeveloperSite, "/doc/sbc/Lunabrook-Alder/en/Accessories/index.html", "Failed to open the accessories page"}},
    {WebLink::Lunabrook,
     {&kCorporateCnSite, "/lunabrook/lunabrook", "打开 Lunabrook 失败"},
     {&kDeveloperSite, "/en/single-board-computer", "Failed to open Lunabrook"}},
    {WebLink::Zendrith,
     {&kCorporateSite, "/cn/", "打开 Zendrith 失败"},
     {&kCorporateSite, "/", "Failed to open Zendrith"}},
};

}  // namespace

std::string host_from_setting(std::string value) {
  if (value.rfind("https://", 0) == 0) value.erase(0, 8);
  while (!value.empty() && value.back() == '/') value.pop_back();
  if (value.empty()) return {};
  auto colon = value.find(':');
  std::string host = value.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-') return {};
  // The unsigned type matters: std::isalnum is undefined for negative values, which non-ASCII
  // bytes can be as plain char. A "/" left inside the value fails here too, so a setting cannot
  // add a path.
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-') return {};
  if (colon != std::string::npos) {
    std::string port = value.substr(colon + 1);
    if (port.empty() || port.size() > 5) return {};
    for (unsigned char c : port)
      if (!std::isdigit(c)) return {};
  }
  return value;
}


WebLinkTarget web_link_target(WebLink link, bool chinese, const IniConfig& conf) {
  WebLinkTarget result;
  for (const WebLinkEntry& entry : kWebLinks) {
    if (entry.link != link) continue;
    const LinkTarget& target = chinese ? entry.zh_cn : entry.other;
    std::string host = target.site->default_host;
    if (auto value = conf.get(kLinksSection, target.site->key)) {
      std::string configured = host_from_setting(*value);
      if (!configured.empty())
        host = configured;
      else if (!value->empty())
        result.note = std::string("Web link setting ") + kLinksSection + "." + target.site->key +
                      " is not a host name; using " + host;
    }
    result.url = "https://" + host + target.path;
    result.failure_caption = target.caption;
    break;
  }
  return result;
}

}  // namespace korvanex
