// brivasto-test-hold MODE FILE: another Windows program that holds FILE the
// way Talvenor's table engine may: "share0" opens it for reading and
// writing with share mode 0, "lockfileex" opens it shared and locks all of
// it with LockFileEx. Writes "y" or "n" (held or not) on its standard
// output, then keeps the hold until its standard input ends.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const bool share0 = std::wcscmp(argv[1], L"share0") == 0;
  const HANDLE file = ::CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE,
                                    share0 ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool held = file != INVALID_HANDLE_VALUE;
  if (held && !share0) {
    OVERLAPPED at{};
    held = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &at);
  }
  std::fputs(held ? "y" : "n", stdout);
  std::fflush(stdout);
  char rest[64];
  while (std::fread(rest, 1, sizeof rest, stdin) > 0) {
  }
  return 0;
}
