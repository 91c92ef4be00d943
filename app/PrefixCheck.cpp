#include "app/PrefixCheck.h"

#include "win32/strings.h"

using vx::win32::PrefixProblem;

const WCHAR kNotAPrefixTitle[] = u"Vexilor";

namespace {

struct Reason {
  PrefixProblem problem;
  const char16_t* chinese;
  const char* english;
};

const Reason kReasons[] = {
    {PrefixProblem::kMissing, u"这个文件夹不存在。", "The folder does not exist."},
    {PrefixProblem::kNoSystemReg, u"文件夹里没有 system.reg，它不是 Wine 前缀。",
     "It holds no system.reg, so it is not a Wine prefix."},
    {PrefixProblem::kUnreadableSystemReg, u"无法读取其中的 system.reg。", "Its system.reg cannot be read."},
    {PrefixProblem::kNoDriveC, u"文件夹里没有 dosdevices/c:（C 盘），它不是完整的 Wine 前缀。",
     "It has no dosdevices/c: (drive C), so it is not a complete Wine prefix."},
    {PrefixProblem::kWin32, u"这是 32 位的 Windows 前缀（system.reg 中写有 #arch=win32），本程序只检查 64 位 Windows。",
     "It is a 32-bit Windows prefix (#arch=win32 in system.reg); Vexilor checks 64-bit Windows only."},
};

// The path as a shell reads it back: quoted when it holds anything beyond
// the characters every shell leaves alone.
std::u16string ShellWord(const std::u16string& path) {
  auto plain = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'/' ||
           c == u'.' || c == u'_' || c == u'-' || c == u'+' || c == u',' || c == u'@' || c > 0x7F;
  };
  bool quote = path.empty();
  for (char16_t c : path) quote = quote || !plain(c);
  if (!quote) return path;
  std::u16string word = u"'";
  for (char16_t c : path) word += c == u'\'' ? std::u16string(u"'\\''") : std::u16string(1, c);
  return word + u"'";
}

}  // namespace

std::u16string NotAPrefixMessage(PrefixProblem problem, const std::string& prefixPath) {
  const Reason* reason = nullptr;
  for (const Reason& r : kReasons)
    if (r.problem == problem) reason = &r;
  if (!reason) return {};
  const std::u16string path = vx::win32::FromUtf8(prefixPath);
  const std::u16string make = u"WINEPREFIX=" + ShellWord(path) + u" wineboot -i";
  // A 32-bit prefix is there and holds a Windows: it is not overwritten, a
  // 64-bit one goes elsewhere.
  const bool win32 = problem == PrefixProblem::kWin32;
  std::u16string text = u"找不到可用的 Wine 前缀：" + path + u"\n" + reason->chinese + u"\n\n";
  if (win32) {
    text += u"请在另一个文件夹创建 64 位前缀：\n    WINEARCH=win64 WINEPREFIX=<新文件夹> wineboot -i\n";
  } else {
    text += u"创建前缀：\n    " + make + u"\n（不设 WINEPREFIX 时为 ~/.wine：wineboot -i）\n";
  }
  text += u"或者用 WINEPREFIX 指向已有的前缀再启动：\n    WINEPREFIX=<前缀文件夹> vexilor\n\n";
  text += u"No usable Wine prefix at " + path + u"\n" + vx::win32::FromUtf8(reason->english) + u"\n";
  if (win32) {
    text += u"Make a 64-bit prefix in another folder: WINEARCH=win64 WINEPREFIX=<new folder> wineboot -i\n";
  } else {
    text += u"Make one with: " + make + u" (or wineboot -i for ~/.wine)\n";
  }
  text += u"or point WINEPREFIX at an existing prefix: WINEPREFIX=<prefix folder> vexilor";
  return text;
}
