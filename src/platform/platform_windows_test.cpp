#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace braxel::platform {
namespace {

std::string read_through(HANDLE h) {
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  std::string all(64, '\0');
  DWORD got = 0;
  if (!ReadFile(h, all.data(), static_cast<DWORD>(all.size()), &got, nullptr)) return "(read failed)";
  all.resize(got);
  return all;
}

// A program reading send.dat keeps it from being replaced.  Where it lets
// others write (as the C runtime's fopen() does), the file is written over
// in its place; where it does not, the run is refused before it writes.
TEST(WindowsCreateOutput, SendDatOpenInAnotherProgram) {
  char dir[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);
  const std::string name = std::string(dir) + "braxel-open-" + std::to_string(GetCurrentProcessId()) + ".dat";
  struct Case {
    const char* what;
    DWORD share;
    bool written_over;
  };
  for (const Case& c : {Case{"reader lets others write", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
                        Case{"reader lets others only read", FILE_SHARE_READ, false}}) {
    SCOPED_TRACE(c.what);
    {
      const HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(f, INVALID_HANDLE_VALUE);
      DWORD done = 0;
      ASSERT_TRUE(WriteFile(f, "earlier content", 15, &done, nullptr));
      CloseHandle(f);
    }
    const HANDLE reader =
        CreateFileA(name.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    auto out = create_output(name);
    if (c.written_over) {
      ASSERT_NE(out, nullptr);
      const std::uint8_t fresh[] = {'n', 'e', 'w'};
      ASSERT_TRUE(out->write(fresh, sizeof fresh));
      EXPECT_EQ(out->commit(), CommitStatus::ok);
      out.reset();
      EXPECT_EQ(read_through(reader), "new");
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(read_through(reader), "earlier content");
    }
    CloseHandle(reader);
  }
  DeleteFileA(name.c_str());
}

}  // namespace
}  // namespace braxel::platform
