// The web links of the Help and Tutorial menus: which https address each opens, for the run's
// language, with the host of each kind of site taken from config.ini.
//
// Every link is https; the host of each kind of site is a setting in config.ini, in the
// section [links], so a deployment can point the menus at its own mirror without a rebuild:
//
//   [links]
//   developer_site = developer.zendrith.com     download centre, documents, accessories
//   github_site = github.com                    source-hosting organisation page
//   forum_cn_site = forum.zendrith.cn           Chinese-language forum
//   forum_site = forum.zendrith.com             international forum
//   corporate_cn_site = www.zendrith.cn         Chinese corporate site
//   corporate_site = www.zendrith.com           corporate site
//
// A value is a host name with an optional ":port" (a leading "https://" and a trailing "/" are
// tolerated). Anything else, an "http://" address included, is ignored in favour of the default,
// with a trace line, so a settings file can never turn a menu item into something other than an
// https page of the named host.
#pragma once

#include <string>

#include "app/config_ini.h"

namespace korvanex {

enum class WebLink { DownloadCentre, Documents, Github, Forum, Accessories, Lunabrook, Zendrith };

struct WebLinkTarget {
  std::string url;              // always https
  std::string failure_caption;  // the caption of the box when the browser cannot be started
  std::string note;             // a trace line when a setting was ignored; empty otherwise
};

// The address of `link` in the run's language (`chinese`: the Chinese sites and pages).
WebLinkTarget web_link_target(WebLink link, bool chinese, const IniConfig& conf);

// A host name (letters, digits, dots, hyphens) with an optional decimal port, from a setting that
// may carry a leading "https://" and trailing "/"; empty when the setting is anything else.
std::string host_from_setting(std::string value);

}  // namespace korvanex
