/*
 * Guards one map of strings with a reader-writer lock, so lookups can run side by side while a
 * store has the map to itself.
 */
#include "app/global_var.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace korvanex::global_var {
namespace {

struct Store {
  std::shared_mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void set_value(std::string_view name, std::string_view value) {
  Store& s = store();
  std::unique_lock lock(s.mutex);
  s.values.insert_or_assign(std::string(name), std::string(value));
}

std::string get_value(std::string_view name, std::string_view default_value) {
  Store& s = store();
  std::shared_lock lock(s.mutex);
  auto it = s.values.find(name);
  // The result is copied while the lock is held, so a later set_value cannot change it.
  return it == s.values.end() ? std::string(default_value) : it->second;
}

}  // namespace korvanex::global_var
