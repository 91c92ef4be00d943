#include "toolkit_fixture.h"

namespace vx::test {

bool UseSampleSkinArchive() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, u"IDR_ZIPRES", u"ZIPRES");
  if (!resource) return false;
  HGLOBAL data = LoadResource(module, resource);
  DWORD size = SizeofResource(module, resource);
  if (!data || !size) return false;
  CPaintManagerUI::SetResourceZip(LockResource(data), size, VEXILOR_SKIN_PASSWORD);
  FreeResource(data);
  return CPaintManagerUI::GetResourceZipHandle() != nullptr;
}

bool RunUntil(const std::function<bool()>& done) {
  bool expired = false;
  // Only a safety net: the loop wakes for real events, this ends a test
  // that would otherwise hang.
  guint timer = g_timeout_add_seconds(
      10,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

}  // namespace vx::test
