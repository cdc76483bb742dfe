/*
 * Checks the placement rules at two levels. The first test feeds hand-made facts to decide() and
 * compares whole decisions, touching no file. The second runs create_output() against a real
 * temporary file that a second handle in the same process holds open, then reads through that
 * handle to see whether the old file was rewritten or left alone.
 */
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
#include "platform/platform_windows.h"

namespace braxel::platform {
namespace {

// Every rule of the placement, one row each, with the facts that make it
// apply and the nearest facts that do not.
TEST(WindowsPlacement, DecisionFollowsTheFacts) {
  using windows::Decision;
  using windows::Facts;
  using windows::Plan;
  // The base for the rows below: an existing file with no other fact set, so each row names just
  // what differs from it.
  Facts file;
  file.exists = true;
  // Changes a copy, so one row's facts never leak into the next.
  const auto with = [&file](auto change) {
    Facts f = file;
    change(f);
    return f;
  };
  struct Case {
    const char* what;
    Facts facts;
    Decision decision;
  };
  // Rows with two facts pin the order of the rules: read-only and held open must give refuse,
  // because decide() tests read_only before it reaches held_open.
  const Case cases[] = {
      {"nothing there", Facts{}, {Plan::new_file}},
      {"a plain file", file, {Plan::new_file}},
      {"a device (NUL, CON) or a pipe", with([](Facts& f) { f.device = true; }), {Plan::stream}},
      {"a folder", with([](Facts& f) { f.directory = true; }), {Plan::refuse}},
      {"read-only", with([](Facts& f) { f.read_only = true; }), {Plan::refuse}},
      {"read-only and held open", with([](Facts& f) { f.read_only = f.held_open = true; }), {Plan::refuse}},
      {"the console redirected into it", with([](Facts& f) { f.console_is_it = true; }), {Plan::refuse}},
      {"the console redirected into it, held open by the shell",
       with([](Facts& f) { f.console_is_it = f.held_open = true; }), {Plan::refuse}},
      {"held open by another program", with([](Facts& f) { f.held_open = true; }), {Plan::in_place}},
      {"held open, and the input", with([](Facts& f) { f.held_open = f.own_input = true; }), {Plan::refuse}},
      {"the input, not held", with([](Facts& f) { f.own_input = true; }), {Plan::new_file}},
      {"hidden", with([](Facts& f) { f.hidden = true; }), {Plan::new_file, true, false}},
      {"system", with([](Facts& f) { f.system = true; }), {Plan::new_file, false, true}},
      {"hidden and system", with([](Facts& f) { f.hidden = f.system = true; }), {Plan::new_file, true, true}},
      {"hidden, held open: the file stays as it is", with([](Facts& f) { f.hidden = f.held_open = true; }),
       {Plan::in_place}},
  };
  for (const Case& c : cases) {
    const Decision got = windows::decide(c.facts);
    // Equality covers the plan and both attributes, so a hidden file written in place must come
    // back with hidden false.
    EXPECT_EQ(got, c.decision) << c.what << ": plan " << static_cast<int>(got.plan) << ", hidden " << got.hidden
                               << ", system " << got.system;
  }
}

// Rewinds first, since the handle keeps its position between reads. A single read of at most 64
// bytes is enough for the short contents used here.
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
      // CREATE_ALWAYS empties what the previous pass left, so both start from the same 15 bytes.
      // The handle shares nothing and must be closed before the reader can open.
      const HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(f, INVALID_HANDLE_VALUE);
      DWORD done = 0;
      ASSERT_TRUE(WriteFile(f, "earlier content", 15, &done, nullptr));
      CloseHandle(f);
    }
    // Neither share mode includes FILE_SHARE_DELETE, so the probe for deletion fails with a
    // sharing violation and the plan is in_place. The write share then decides whether the open
    // for writing succeeds.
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
      // The reader's handle still refers to the original file, so seeing the new bytes proves it
      // was not replaced. Exactly 3 bytes, with no tail of the earlier 15, proves it was emptied
      // first.
      EXPECT_EQ(read_through(reader), "new");
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(read_through(reader), "earlier content");
    }
    // Must come before the next pass, whose exclusive open for writing would fail while this
    // handle exists.
    CloseHandle(reader);
  }
  DeleteFileA(name.c_str());
}

}  // namespace
}  // namespace braxel::platform
