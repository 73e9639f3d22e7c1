// See online_update.h: json_process_handle, one run of the update decision. It reads the
// manifest, the notice and the local record, removes what the manifest no longer lists, compares
// versions, asks as the entries' update modes require, applies entries through file_deal, writes
// the local record back and restarts the program when an applied entry asks for it.
//
// The two maps keep their keys in insertion order (small vectors): that order is the order in
// which entries are applied and written back.
#include "app/update/online_update.h"

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/detached_process.h"

#include <algorithm>
#include <unistd.h>

namespace korvanex::update {
namespace {

template <class V>
using Ordered = std::vector<std::pair<std::string, V>>;

template <class V>
V* find_key(Ordered<V>& map, const std::string& key) {
  for (auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

template <class V>
void erase_key(Ordered<V>& map, const std::string& key) {
  map.erase(std::remove_if(map.begin(), map.end(), [&](const auto& kv) { return kv.first == key; }), map.end());
}

std::string plain_name(const std::string& key) {
  size_t hash = key.rfind('#');
  return hash == std::string::npos ? key : key.substr(0, hash);
}

bool contains(const std::vector<int>& values, int v) { return std::find(values.begin(), values.end(), v) != values.end(); }

constexpr std::size_t kMaxRecordBytes = 4 * 1024 * 1024;

}  // namespace

struct OnlineUpdate::Run {
  Ordered<LocalEntry> local;
  Ordered<CloudEntry> cloud;
  std::vector<int> modes;
  std::vector<int> restarts;
  bool restart_flag = false;
  bool update_fail_flag = false;
  bool update_select_flag = false;
  OrderedJson notice;

  // The local entry a cloud key updates: the same key, or the first of the name's group when the
  // record holds more entries for the name than the manifest.
  LocalEntry* local_of(const std::string& key) {
    if (LocalEntry* e = find_key(local, key)) return e;
    return find_key(local, key + "#0");
  }
  void set_ignore(const std::vector<std::string>& keys, int ignore) {
    for (const std::string& k : keys)
      if (LocalEntry* e = local_of(k)) e->ignore = ignore;
  }
};

void OnlineUpdate::apply(Run& run, const std::string& key, bool record_ignore) {
  std::string url, path, md5, opera;
  if (CloudEntry* c = find_key(run.cloud, key)) {
    url = c->url, path = c->path, md5 = c->md5, opera = c->opera;
  } else if (LocalEntry* l = run.local_of(key)) {
    url = l->url, path = l->path, md5 = l->md5, opera = l->opera;
  } else {
    return;
  }
  bool ok = !stopping_ && file_deal(key, url, path, md5, opera);
  if (!ok) run.update_fail_flag = true;
  if (record_ignore)
    if (LocalEntry* e = run.local_of(key)) e->ignore = ok ? kIgnoreApplied : kIgnorePending;
}

bool OnlineUpdate::write_local_record(const Run& run) {
  std::vector<LocalEntry> entries;
  for (const auto& [key, e] : run.local) {
    entries.push_back(e);
    entries.back().file = plain_name(key);
  }
  std::string why;
  if (write_file_atomic(local("local_conf.json"), serialize_local_record(entries), &why)) return true;
  log("local_conf.json: " + why);
  return false;
}

void OnlineUpdate::json_process_handle(int id) {
  Run run;
  decide(run, id);
  ui_.run_ended();
}

void OnlineUpdate::decide(Run& run, int id) {
  bool manual = id == 1;
  auto read = [&](const char* name, std::string& text, std::string& why) {
    return read_small_file(local(name), kMaxRecordBytes, text, &why) == SmallFileRead::Ok;
  };

  // Reading the input files.
  std::string text, why;
  (void)cloud_conf_get("cloud_conf.json");
  std::optional<std::vector<CloudEntry>> manifest;
  if (read("cloud_conf.json", text, why)) manifest = parse_manifest(text, &why);
  if (!manifest) {
    log("json load error!");
    log(why);
    return;
  }
  std::optional<OrderedJson> notice;
  if (read("update_message.json", text, why)) notice = parse_notice(text, &why);
  if (!notice) {
    log("json load error!");
    log(why);
    if (!cloud_conf_get("update_message.json")) return;
    if (read("update_message.json", text, why)) notice = parse_notice(text, &why);
    if (!notice) {
      log("json load error!");
      log(why);
      return;
    }
  }
  run.notice = *notice;
  std::optional<std::vector<LocalEntry>> record;
  if (read("local_conf.json", text, why)) record = parse_local_record(text, &why);
  if (!record) {
    log("json load error!");
    log(why);
    if (ui_.message_box(tr_key("本地配置文件加载错误，选择 [是] 重新从服务器拉取."), tr_key("提示"),
                        UpdateButtons::YesNo) != UpdateAnswer::Yes)
      return;
    if (!cloud_conf_get("local_conf.json")) return;
    if (read("local_conf.json", text, why)) record = parse_local_record(text, &why);
    if (!record) {
      log("json load error!");
      log(why);
      return;
    }
  }

  // The local map: groups of entries by file name, in file order.
  Ordered<std::vector<LocalEntry>> groups;
  for (const LocalEntry& e : *record) {
    if (auto* g = find_key(groups, e.file))
      g->push_back(e);
    else
      groups.emplace_back(e.file, std::vector<LocalEntry>{e});
  }

  // Removal: names the manifest no longer carries.
  auto listed = [&](const std::string& name) {
    return std::any_of(manifest->begin(), manifest->end(), [&](const CloudEntry& c) { return c.file == name; });
  };
  for (auto it = groups.begin(); it != groups.end();) {
    if (listed(it->first)) {
      ++it;
      continue;
    }
    (void)delete_file(it->second.front().path);
    it = groups.erase(it);
  }

  // Comparison. Every entry of a name is compared with the versions the record held before this
  // run, and a newer k-th entry replaces the k-th entry of the name's group (it is added when the
  // group is shorter). Comparing with the group as already updated, or always replacing its first
  // entry, would pass over the second entry of a two-entry file (the unpacking after the
  // download) and keep its old record, while the run reported success. A name first seen in this
  // manifest gets all its entries: they are compared with nothing installed, not with each other.
  Ordered<std::vector<std::string>> installed;
  for (const auto& [name, g] : groups) {
    std::vector<std::string> vers;
    for (const LocalEntry& l : g) vers.push_back(l.ver);
    installed.emplace_back(name, std::move(vers));
  }
  Ordered<int> seen;  // manifest entries per name so far
  Ordered<std::vector<CloudEntry>> cloud_groups;
  Ordered<std::vector<LocalEntry>> new_groups;
  for (const CloudEntry& c : *manifest) {
    int* count = find_key(seen, c.file);
    if (!count) {
      seen.emplace_back(c.file, 0);
      count = &seen.back().second;
    }
    size_t k = static_cast<size_t>((*count)++);
    if (auto* g = find_key(groups, c.file)) {
      if (!is_newer(c.ver, *find_key(installed, c.file))) continue;
      if (k < g->size())
        (*g)[k] = local_form(c);
      else
        g->push_back(local_form(c));
    } else if (auto* n = find_key(new_groups, c.file)) {
      n->push_back(local_form(c));
    } else {
      new_groups.emplace_back(c.file, std::vector<LocalEntry>{local_form(c)});
    }
    if (auto* cg = find_key(cloud_groups, c.file))
      cg->push_back(c);
    else
      cloud_groups.emplace_back(c.file, std::vector<CloudEntry>{c});
    run.modes.push_back(c.updatemode);
    run.restarts.push_back(c.restart);
  }
  for (auto& g : new_groups) groups.push_back(std::move(g));

  // Keys: single entries under the plain name, first; then name#k group by group.
  for (const auto& [name, g] : groups)
    if (g.size() == 1) run.local.emplace_back(name, g.front());
  for (const auto& [name, g] : groups)
    if (g.size() > 1)
      for (size_t k = 0; k < g.size(); ++k) run.local.emplace_back(name + "#" + std::to_string(k), g[k]);
  for (const auto& [name, cg] : cloud_groups) {
    if (cg.size() == 1) {
      run.cloud.emplace_back(name, cg.front());
      continue;
    }
    erase_key(run.local, name);
    for (size_t k = 0; k < cg.size(); ++k) {
      std::string key = name + "#" + std::to_string(k);
      run.cloud.emplace_back(key, cg[k]);
      if (!find_key(run.local, key)) run.local.emplace_back(key, local_form(cg[k]));
    }
  }

  // Deciding.
  std::vector<std::string> all_keys;
  for (const auto& kv : run.cloud) all_keys.push_back(kv.first);
  auto notice_text = [&] {
    auto it = run.notice.find("update-message");
    return it != run.notice.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string kPromptB = "有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作！";
  const std::string kPromptC = "有新的更新可用,请点击 [是] 进行更新,更新过程中请勿操作!";
  auto apply_all = [&](const std::vector<std::string>& keys) {
    for (const std::string& k : keys) apply(run, k, true);
  };
  auto accept = [&](const std::vector<std::string>& keys) {
    ui_.open_progress();
    run.update_select_flag = true;
    apply_all(keys);
  };

  if (run.cloud.empty()) {
    std::optional<std::string> offered = cloud_version_newst_get();
    if (!offered) {
      log("The program version offered by the server cannot be read; this check ends.");
      return;
    }
    if (*offered == settings_.current_version) {
      log("比对后无新升级文件!");
      // Re-offer pass.
      std::vector<std::string> again;
      bool forced = false, restart = false;
      for (const auto& [key, e] : run.local) {
        if ((e.updatemode == 0 && e.ignore == 0) || (e.updatemode != 0 && e.updatemode != 3 && e.ignore != 1)) {
          again.push_back(key);
          forced = forced || e.updatemode == 2;
          restart = restart || e.restart == 1;
        }
      }
      if (again.empty()) {
        if (manual) {
          log("手动检查无更新，窗口提示!");
          (void)ui_.message_box(tr_key("已经是最新版本，无新升级内容"), tr_key("提示"), UpdateButtons::Ok);
        } else {
          log("定时检查无更新，不窗口提示!");
          autoMessageBar(run.notice);
        }
      } else if (forced) {
        if (ui_.message_box(notice_text(), tr_key("更新提示(非强制)"), UpdateButtons::YesNo) == UpdateAnswer::Yes) {
          accept(again);
          if (restart) run.restart_flag = true;
        } else {
          log("用户选择不升级，继续运行主应用程序!");
          run.set_ignore(again, kIgnorePending);
          autoMessageBar(run.notice);
        }
      } else {
        switch (ui_.message_box(tr_key(kPromptB), tr_key("可忽略升级提示"), UpdateButtons::YesNoCancel)) {
          case UpdateAnswer::Yes:
            accept(again);
            if (restart) run.restart_flag = true;
            break;
          case UpdateAnswer::No:
            run.set_ignore(again, kIgnoreDeclined);
            break;
          default:
            run.set_ignore(again, kIgnorePending);
            break;
        }
      }
      return finish(run);
    }
  }

  std::vector<std::string> silent, rest;
  for (const auto& [key, c] : run.cloud) (c.updatemode == 0 ? silent : rest).push_back(key);
  bool needs_restart = contains(run.restarts, 1);
  if (contains(run.modes, 3)) {
    log("本次升级模式存在强制升级文件");
    for (const std::string& k : silent) apply(run, k, false);
    if (ui_.message_box(notice_text(), tr_key("更新提示(非强制)"), UpdateButtons::YesNo) != UpdateAnswer::Yes) {
      log("用户选择不升级，直接退出主应用程序!");
      run.set_ignore(rest, kIgnorePending);
      autoMessageBar(run.notice);
      return;
    }
    accept(rest);
    if (needs_restart) {
      (void)ui_.message_box(tr_key("程序检测到有更新,需要重启完成"), tr_key("提示"), UpdateButtons::Ok);
      run.restart_flag = true;
    }
  } else if (contains(run.modes, 0)) {
    log("本次升级包含静默升级文件!");
    for (const std::string& k : silent) apply(run, k, false);
    if (!rest.empty()) {
      log("字典不空，既包含静默升级文件，也包含忽略升级模式文件!");
      switch (ui_.message_box(tr_key(kPromptC), tr_key("升级提示"), UpdateButtons::YesNoCancel)) {
        case UpdateAnswer::Yes:
          accept(rest);
          break;
        case UpdateAnswer::No:
          log("用户选择忽略升级!");
          run.set_ignore(rest, kIgnoreDeclined);
          break;
        default:
          log("用户选择无操作!");
          run.set_ignore(rest, kIgnorePending);
          break;
      }
    } else {
      log("字典为空，只包含全0静默升级文件!");
    }
    if (needs_restart) run.restart_flag = true;
  } else {
    log("本次升级只包含可忽略的文件");
    switch (ui_.message_box(tr_key(kPromptC), tr_key("可忽略升级提示"), UpdateButtons::YesNoCancel)) {
      case UpdateAnswer::Yes:
        accept(all_keys);
        if (needs_restart) {
          (void)ui_.message_box(tr_key("程序检查有更新需要重启"), tr_key("提示"), UpdateButtons::Ok);
          run.restart_flag = true;
        }
        break;
      case UpdateAnswer::No:
        log("用户选择忽略升级!");
        run.set_ignore(all_keys, kIgnoreDeclined);
        break;
      default:
        log("用户无操作!");
        run.set_ignore(all_keys, kIgnorePending);
        break;
    }
  }
  finish(run);
}

void OnlineUpdate::finish(Run& run) {
  (void)write_local_record(run);
  if (run.update_select_flag) {
    if (run.update_fail_flag) {
      log("本次升级失败!");
      (void)ui_.message_box(tr_key("软件更新失败! 请前往官网下载工具新版本。"), tr_key("提示"), UpdateButtons::Ok);
    } else {
      log("本次升级成功!");
      (void)ui_.message_box(tr_key("软件更新成功!"), tr_key("提示"), UpdateButtons::Ok);
    }
  }
  if (!run.restart_flag || stopping_) return;
  ui_.run_ended();
  if (main_program_flag_ && !run.update_fail_flag) {
    // restart.sh waits until this process has ended, then starts the program again; the new
    // start installs the copy that the update put into "temp".
    std::filesystem::path script = local(settings_.restart_script);
    std::vector<std::string> args{std::to_string(::getpid())};
    args.insert(args.end(), settings_.args.begin(), settings_.args.end());
    std::string why;
    if (!start_detached(script, args, &why)) {
      log("出现异常:" + why);
      return;
    }
    ui_.end_program();
    return;
  }
  restart_program();
}

}  // namespace korvanex::update
