// Windows share modes between the handles of this process: an open that
// asks for what another handle does not share is refused, as is a replace
// or delete of a file held open without sharing.
#include <map>
#include <mutex>
#include <utility>

#include "win32/files.h"
#include "win32/files_internal.h"

namespace vx::win32 {
namespace {

// Windows share modes hold between handles of this process: the table of
// open files, keyed by device and inode.
struct ShareTable {
  std::mutex mutex;
  std::multimap<std::pair<dev_t, ino_t>, const FileObject*> open;
};

ShareTable& Shares() {
  static ShareTable* table = new ShareTable;  // handles may close during exit
  return *table;
}

bool Conflicts(DWORD access, DWORD share, const FileObject& other) {
  // A handle for attributes only neither holds nor meets a share mode.
  constexpr DWORD kDataAccess = kReadAccess | kWriteAccess | kDeleteAccess;
  if (!(access & kDataAccess) || !(other.access & kDataAccess)) return false;
  if ((access & kReadAccess) && !(other.share & FILE_SHARE_READ)) return true;
  if ((access & kWriteAccess) && !(other.share & FILE_SHARE_WRITE)) return true;
  if ((access & kDeleteAccess) && !(other.share & FILE_SHARE_DELETE)) return true;
  if ((other.access & kReadAccess) && !(share & FILE_SHARE_READ)) return true;
  if ((other.access & kWriteAccess) && !(share & FILE_SHARE_WRITE)) return true;
  if ((other.access & kDeleteAccess) && !(share & FILE_SHARE_DELETE)) return true;
  return false;
}

}  // namespace

bool ShareRefuses(dev_t device, ino_t inode, DWORD access, DWORD share) {
  ShareTable& table = Shares();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto range = table.open.equal_range({device, inode});
  for (auto it = range.first; it != range.second; ++it) {
    if (Conflicts(access, share, *it->second)) return true;
  }
  return false;
}

// Checks and files a new handle in one step, so two opens cannot both pass.
bool RegisterOpen(FileObject& file) {
  ShareTable& table = Shares();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto range = table.open.equal_range({file.device, file.inode});
  for (auto it = range.first; it != range.second; ++it) {
    if (Conflicts(file.access, file.share, *it->second)) return false;
  }
  table.open.emplace(std::make_pair(file.device, file.inode), &file);
  return true;
}

void UnregisterOpen(const FileObject& file) {
  ShareTable& table = Shares();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto range = table.open.equal_range({file.device, file.inode});
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == &file) {
      table.open.erase(it);
      return;
    }
  }
}

}  // namespace vx::win32
