// The number of threads of this process, as /proc sees them: tests check that what a page or a
// session started has ended.
#pragma once

#include <dirent.h>

namespace korvanex::testing {

inline int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace korvanex::testing
