#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/machine.h"
#include "win32/prefix_fixture.h"
#include "win32/shell.h"
#include "win32/strings.h"

using vx::test::PrefixFixture;
using vx::win32::FromUtf8;

namespace {

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HostExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool WriteText(HANDLE h, std::string_view text) {
  DWORD written = 0xDEAD;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return ok && written == text.size();
}

}  // namespace

TEST(Files, DispositionsCreateOpenAndTruncateAsWindowsDoes) {
  PrefixFixture prefix;
  struct Case {
    DWORD disposition;
    bool existsBefore;
    bool opens;
    DWORD error;
    const char* contentAfter;  // null: no file
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    std::string host = prefix.HostPath("windows/system32/case.dll");
    unlink(host.c_str());
    if (c.existsBefore) prefix.WriteFile("drive_c/windows/system32/case.dll", "old");
    SetLastError(0xBEEF);
    HANDLE h = Open(u"C:\\WINDOWS\\SYSTEM32\\case.dll", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << "case " << i;
    EXPECT_EQ(GetLastError(), c.error) << "case " << i;
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h)) << "case " << i;
    }
    if (c.contentAfter) {
      EXPECT_EQ(ReadHost(host), c.contentAfter) << "case " << i;
    } else {
      EXPECT_FALSE(HostExists(host)) << "case " << i;
    }
  }
}

TEST(Files, MissingFolderIsPathNotFoundAndMissingFileIsFileNotFound) {
  PrefixFixture prefix;
  SetLastError(0);
  EXPECT_EQ(Open(u"C:\\nowhere\\x.dll", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(u"C:\\windows\\x.dll", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\nowhere\\x.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, WrittenDataReadsBackWithItsSize) {
  PrefixFixture prefix;
  HANDLE h = Open(u"C:\\users\\data.bin", GENERIC_ALL, FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string block(70000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteText(h, block));
  ASSERT_TRUE(WriteText(h, "tail"));
  LARGE_INTEGER size;
  size.QuadPart = -1;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 70004);
  ASSERT_TRUE(CloseHandle(h));

  h = Open(u"c:\\USERS\\Data.BIN", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string back(80000, '#');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, back.data(), 80000, &read, nullptr));
  EXPECT_EQ(read, 70004u);
  EXPECT_EQ(back.substr(0, read), block + "tail");
  ASSERT_TRUE(ReadFile(h, back.data(), 10, &read, nullptr));
  EXPECT_EQ(read, 0u) << "end of file reads nothing and succeeds";
  // A handle opened for reading refuses writes.
  DWORD written = 1;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, ShareModesHoldBetweenHandles) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/shared.txt", "content");
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_WRITE, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},
      {FILE_READ_ATTRIBUTES, 0, GENERIC_READ, FILE_SHARE_READ, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    HANDLE first = Open(u"C:\\shared.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << "case " << i;
    SetLastError(0);
    HANDLE second = Open(u"C:\\SHARED.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens) << "case " << i;
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << "case " << i;
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // A refused CREATE_ALWAYS must not have cut the file short.
  HANDLE holder = Open(u"C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadHost(prefix.HostPath("shared.txt")), "content");
  CloseHandle(holder);
}

TEST(Files, FolderOpensOnlyWithBackupSemanticsAndALinkAsItself) {
  PrefixFixture prefix;
  SetLastError(0);
  EXPECT_EQ(Open(u"C:\\windows", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE dir = Open(u"C:\\windows", FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  CloseHandle(dir);

  ASSERT_EQ(symlink(prefix.HostPath("windows").c_str(), prefix.HostPath("winlink").c_str()), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\winlink"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  HANDLE link = Open(u"C:\\winlink", FILE_READ_DATA, FILE_SHARE_READ, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(link, INVALID_HANDLE_VALUE);
  char byte;
  DWORD read;
  EXPECT_FALSE(ReadFile(link, &byte, 1, &read, nullptr));
  CloseHandle(link);
}

TEST(Files, CopyKeepsDataAndTimeAndRefusesWhatWindowsRefuses) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/src.dll", "new contents");
  prefix.WriteFile("drive_c/windows/system32/dest.dll", "old");
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, prefix.HostPath("src.dll").c_str(), times, 0), 0);

  // failIfExists leaves the existing file alone.
  SetLastError(0);
  EXPECT_FALSE(CopyFileW(u"C:\\src.dll", u"C:\\windows\\system32\\dest.dll", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadHost(prefix.HostPath("windows/system32/dest.dll")), "old");

  ASSERT_TRUE(CopyFileW(u"C:\\SRC.dll", u"C:\\Windows\\System32\\DEST.dll", FALSE));
  EXPECT_EQ(ReadHost(prefix.HostPath("windows/system32/dest.dll")), "new contents");
  EXPECT_FALSE(HostExists(prefix.HostPath("windows/system32/DEST.dll"))) << "the existing name is replaced";
  struct stat st;
  ASSERT_EQ(stat(prefix.HostPath("windows/system32/dest.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

  struct Case {
    const char16_t* from;
    const char16_t* to;
    DWORD error;
  };
  prefix.MakeDirs("drive_c/afolder");
  const Case failures[] = {
      {u"C:\\missing.dll", u"C:\\x.dll", ERROR_FILE_NOT_FOUND},
      {u"C:\\src.dll", u"C:\\no such folder\\x.dll", ERROR_PATH_NOT_FOUND},
      {u"C:\\src.dll", u"C:\\afolder", ERROR_ACCESS_DENIED},
      {u"C:\\afolder", u"C:\\y.dll", ERROR_ACCESS_DENIED},
      {u"C:\\src.dll", u"C:\\src.dll", ERROR_SHARING_VIOLATION},
  };
  for (size_t i = 0; i < sizeof failures / sizeof failures[0]; ++i) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileW(failures[i].from, failures[i].to, FALSE)) << "case " << i;
    EXPECT_EQ(GetLastError(), failures[i].error) << "case " << i;
  }
  EXPECT_EQ(ReadHost(prefix.HostPath("src.dll")), "new contents") << "a copy onto itself loses nothing";

  // A destination held open without write sharing, or read-only, stays.
  HANDLE held = Open(u"C:\\windows\\system32\\dest.dll", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFileW(u"C:\\src.dll", u"C:\\windows\\system32\\dest.dll", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  prefix.WriteFile("drive_c/readonly.dll", "keep");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\readonly.dll", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileW(u"C:\\src.dll", u"C:\\readonly.dll", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadHost(prefix.HostPath("readonly.dll")), "keep");
}

// The copy is killed while its data is still arriving: the destination
// must still be the old file, whole, never a part of the new one.
TEST(Files, CopyKilledMidwayLeavesTheOldDllInPlace) {
  PrefixFixture prefix;
  const std::string system32 = prefix.HostPath("windows/system32");
  prefix.WriteFile("drive_c/windows/system32/msvcp140.dll", "the old dll");
  const std::string fifo = prefix.HostPath("slow-source.dll");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A new file beside the DLL, or any change to the DLL itself, shows that
  // the copy is under way.
  ASSERT_GE(inotify_add_watch(watch, system32.c_str(), IN_CREATE | IN_MODIFY), 0);

  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BOOL ok = CopyFileW(u"C:\\slow-source.dll", u"C:\\windows\\system32\\msvcp140.dll", FALSE);
    _exit(ok ? 0 : 1);
  }
  // Whatever assertion ends the test early, the child does not outlive it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};
  int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  std::string chunk(1 << 16, 'N');
  ASSERT_EQ(write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));

  // The copy is then blocked on the rest of the data, which never comes.
  char events[4096] __attribute__((aligned(8)));
  ASSERT_GT(read(watch, events, sizeof events), 0);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  reaper.pid = 0;
  close(writer);
  close(watch);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadHost(system32 + "/msvcp140.dll"), "the old dll");

  // And a copy that finishes replaces it whole.
  prefix.WriteFile("drive_c/good.dll", std::string(200000, 'G'));
  ASSERT_TRUE(CopyFileW(u"C:\\good.dll", u"C:\\windows\\system32\\msvcp140.dll", FALSE));
  EXPECT_EQ(ReadHost(system32 + "/msvcp140.dll"), std::string(200000, 'G'));
}

TEST(Files, MoveRenamesReplacesOnlyWhenAskedAndCopiesAcrossDevices) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/a.dll", "A");
  prefix.WriteFile("drive_c/b.dll", "B");
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(u"C:\\a.dll", u"C:\\b.dll", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadHost(prefix.HostPath("b.dll")), "B");
  ASSERT_TRUE(MoveFileExW(u"C:\\A.DLL", u"C:\\b.dll", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadHost(prefix.HostPath("b.dll")), "A");
  EXPECT_FALSE(HostExists(prefix.HostPath("a.dll")));
  EXPECT_FALSE(MoveFileExW(u"C:\\a.dll", u"C:\\c.dll", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(MoveFileExW(u"C:\\b.dll", u"C:\\new name.dll", 0));
  EXPECT_EQ(ReadHost(prefix.HostPath("new name.dll")), "A");
  ASSERT_TRUE(MoveFileExW(u"C:\\new name.dll", u"C:\\New Name.DLL", 0)) << "a change of case is a rename";
  EXPECT_EQ(ReadHost(prefix.HostPath("New Name.DLL")), "A");
  EXPECT_FALSE(HostExists(prefix.HostPath("new name.dll")));

  // /dev/shm is another file system on a usual Linux host.
  struct stat shm, c;
  if (stat("/dev/shm", &shm) != 0 || stat(prefix.DriveC().c_str(), &c) != 0 || shm.st_dev == c.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  char pattern[] = "/dev/shm/vx-move-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string source = std::string(pattern) + "/far.dll";
  {
    std::ofstream(source) << "far away";
  }
  std::u16string windowsSource = u"Z:" + FromUtf8(source);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(windowsSource.c_str(), u"C:\\windows\\system32\\far.dll", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(HostExists(source));
  EXPECT_TRUE(MoveFileExW(windowsSource.c_str(), u"C:\\windows\\system32\\far.dll",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadHost(prefix.HostPath("windows/system32/far.dll")), "far away");
  EXPECT_FALSE(HostExists(source));
  vx::test::RemoveTree(pattern);
}

// Two names of one file (a hard link) are two entries: a move from one onto
// the other is refused without the replace flag and leaves only the target
// name with it, where a rename between them would change nothing and still
// succeed.
TEST(Files, MoveOntoAnotherNameOfTheSameFileTreatsItAsAnExistingTarget) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/x/a.dll", "A");
  ASSERT_EQ(link(prefix.HostPath("x/a.dll").c_str(), prefix.HostPath("x/b.dll").c_str()), 0);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(u"C:\\x\\a.dll", u"C:\\x\\B.DLL", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(HostExists(prefix.HostPath("x/a.dll")));
  ASSERT_TRUE(MoveFileExW(u"C:\\x\\a.dll", u"C:\\x\\B.DLL", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(HostExists(prefix.HostPath("x/a.dll")));
  EXPECT_EQ(ReadHost(prefix.HostPath("x/b.dll")), "A");
  // The one name left is still renamed by a change of case alone.
  ASSERT_TRUE(MoveFileExW(u"C:\\x\\b.dll", u"C:\\x\\B.DLL", 0));
  EXPECT_EQ(ReadHost(prefix.HostPath("x/B.DLL")), "A");
  EXPECT_FALSE(HostExists(prefix.HostPath("x/b.dll")));
  // The new spelling is the name as Windows reads it, trailing dot dropped.
  ASSERT_TRUE(MoveFileExW(u"C:\\x\\B.DLL", u"C:\\x\\b.Dll.", 0));
  EXPECT_EQ(ReadHost(prefix.HostPath("x/b.Dll")), "A");
  EXPECT_FALSE(HostExists(prefix.HostPath("x/b.Dll.")));
}

TEST(Files, DeleteRemovesFilesButNotFoldersReadOnlyOrHeldFiles) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/gone.txt", "x");
  prefix.WriteFile("drive_c/ro.txt", "x");
  prefix.WriteFile("drive_c/held.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  HANDLE held = Open(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    const char16_t* path;
    bool deleted;
    DWORD error;
  };
  // A success leaves the last error as it was.
  constexpr DWORD kUntouched = 0xBEEF;
  const Case cases[] = {
      {u"C:\\GONE.txt", true, kUntouched},
      {u"C:\\gone.txt", false, ERROR_FILE_NOT_FOUND},
      {u"C:\\nodir\\gone.txt", false, ERROR_PATH_NOT_FOUND},
      {u"C:\\ro.txt", false, ERROR_ACCESS_DENIED},
      {u"C:\\windows", false, ERROR_ACCESS_DENIED},
      {u"C:\\held.txt", false, ERROR_SHARING_VIOLATION},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SetLastError(kUntouched);
    EXPECT_EQ(DeleteFileW(cases[i].path), cases[i].deleted ? TRUE : FALSE) << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
  }
  CloseHandle(held);
  EXPECT_TRUE(DeleteFileW(u"C:\\held.txt"));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));
}

TEST(Files, CreateDirectoryReportsExistingAndMissingParents) {
  PrefixFixture prefix;
  EXPECT_TRUE(CreateDirectoryW(u"C:\\Windows\\NewFolder", nullptr));
  struct stat st;
  EXPECT_EQ(stat(prefix.HostPath("windows/NewFolder").c_str(), &st), 0);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\windows\\newfolder", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b\\c", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, AttributesLiveInModeBitsAndDosAttrib) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/attr.dll", "x");
  const std::string host = prefix.HostPath("attr.dll");
  struct Case {
    DWORD set;
    DWORD expected;
    bool writable;
    const char* xattr;  // null: none
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, false, nullptr},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE, true, nullptr},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
       true, "0x6"},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, false, "0x2"},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, true, nullptr},
  };
  char probe[8];
  bool xattrs = setxattr(host.c_str(), "user.vxprobe", "1", 1, 0) == 0;
  removexattr(host.c_str(), "user.vxprobe");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ATTR.dll", c.set)) << "case " << i;
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & 0222) != 0, c.writable) << "case " << i;
    if (!xattrs) continue;  // a file system without user xattrs keeps read-only only
    EXPECT_EQ(GetFileAttributesW(u"C:\\attr.dll"), c.expected) << "case " << i;
    ssize_t n = getxattr(host.c_str(), "user.DOSATTRIB", probe, sizeof probe);
    if (c.xattr) {
      EXPECT_EQ(std::string(probe, n > 0 ? n : 0), c.xattr) << "case " << i;
    } else {
      EXPECT_LT(n, 0) << "case " << i;
    }
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\windows"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(PathFileExistsW(u"C:\\windows"));
  EXPECT_TRUE(PathFileExistsW(u"c:\\ATTR.DLL"));
  EXPECT_FALSE(PathFileExistsW(u"C:\\attr.dl"));
}

TEST(Files, SetFileTimeSetsWhatIsGivenAndLeavesTheRest) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/t.dll", "x");
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, prefix.HostPath("t.dll").c_str(), times, 0), 0);
  HANDLE h = Open(u"C:\\t.dll", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-09-09 01:46:40 UTC plus 0.5 s.
  uint64_t value = (1000000000ULL + 11644473600ULL) * 10000000ULL + 5000000ULL;
  FILETIME write = {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  FILETIME creation = write;
  ASSERT_TRUE(SetFileTime(h, &creation, nullptr, &write));
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(prefix.HostPath("t.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000) << "a null time is left alone";
}

TEST(Files, LongPathsBeyond260CharactersWork) {
  PrefixFixture prefix;
  std::u16string path = u"\\\\?\\C:\\users";
  const std::u16string part = u"\\" + std::u16string(60, u'L');
  for (int i = 0; i < 5; ++i) {
    path += part;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << i;
  }
  ASSERT_GT(path.size(), 300u);
  std::u16string file = path + u"\\deep.dll";
  HANDLE h = Open(file, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteText(h, "deep"));
  CloseHandle(h);
  std::string host;
  ASSERT_TRUE(vx::win32::ToHostPath(file, host));
  EXPECT_EQ(ReadHost(host), "deep");
  EXPECT_TRUE(CopyFileW(file.c_str(), (file + u".bak").c_str(), TRUE));
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

TEST(Files, PermissionsDenyAnOrdinaryUser) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/secret.dll", "secret");
  ASSERT_EQ(chmod(prefix.HostPath("secret.dll").c_str(), 0600), 0);
  int result = vx::test::RunAsNobody([] {
    HANDLE h = CreateFileW(u"C:\\secret.dll", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return 1;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
    if (CopyFileW(u"C:\\secret.dll", u"C:\\copy.dll", FALSE)) return 3;
    if (CreateDirectoryW(u"C:\\windows\\system32\\mine", nullptr)) return 4;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
}
