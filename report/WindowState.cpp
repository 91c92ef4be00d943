#include "report/WindowState.h"

namespace {

void SetTemplate(WCHAR (&field)[kScanTextChars], const WCHAR* text) { CopyWideField(field, text); }

}  // namespace

WindowState::WindowState() {
  SetTemplate(system32Path, u"X:\\Windows\\System32");
  SetTemplate(sysWow64Path, u"X:\\Windows\\SysWOW64");
  SetTemplate(winSxsPath, u"X:\\Windows\\WinSxS");
  SetTemplate(kernelImagePath, u"X:\\Windows\\System32\\ntoskrnl.exe");
  SetTemplate(driversPath, u"X:\\Windows\\System32\\drivers");
  SetTemplate(cmdPath, u"X:\\Windows\\System32\\cmd.exe");
}

void WindowState::SetSystemDrive(WCHAR drive) {
  systemDrive = drive;
  for (WCHAR* path : {system32Path, sysWow64Path, winSxsPath, kernelImagePath, driversPath, cmdPath}) {
    path[0] = drive;
  }
}

void WindowState::ClearRuntimeResults() {
  for (NarrowScanItemSet* set : {&flashPackages, &dotNetPackages, &vcX86Packages, &vcX64Packages, &vcX86Files,
                                 &vcX64Files, &directXFiles, &directXPackages, &downlevelFiles, &downlevelPackages,
                                 &vc2003Files, &vc2003Packages}) {
    set->Clear();
  }
}
