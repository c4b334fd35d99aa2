#include "main/share.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string_view>

#include "main/utilities.h"

namespace tarvik::app {

void prune_stale_files(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  constexpr int64_t kHourNanos = int64_t{3600} * 1000000000;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = path_join(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    int64_t current = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    if (current < modified) continue;
    if (current - modified >= kHourNanos) (void)::unlink(path.c_str());
  }
}

}  // namespace tarvik::app
