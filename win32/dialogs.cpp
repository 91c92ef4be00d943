#include "win32/dialogs.h"

#include <atomic>

#include "win32/errors.h"

namespace vx::win32 {
namespace {
std::atomic<MessageBoxHost> boxHost{nullptr};
}  // namespace

void SetMessageBoxHost(MessageBoxHost host) { boxHost.store(host); }

}  // namespace vx::win32

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  vx::win32::MessageBoxHost host = vx::win32::boxHost.load();
  int result = host ? host(owner, text ? text : u"", caption ? caption : u"Error", type) : 0;
  if (result == 0) SetLastError(ERROR_NOT_SUPPORTED);
  return result;
}
