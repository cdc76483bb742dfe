// DOS side of the platform unit, straight on the DOS calls (int 21h): there
// is no C library underneath.  send.dat is written under a fresh temporary
// 8.3 name in its directory, committed to disk and closed; only then is the
// old send.dat deleted and the new file renamed in its place, since a DOS
// rename never replaces an existing file.  Between that delete and that
// rename there is no send.dat: should the rename fail, the complete new file
// stays under its temporary name and the run says so with its status.

#include <cstring>

#include "platform/dos/int21.h"
#include "platform/platform.h"

// Set up by the linker script and start.S.
extern "C" const unsigned char braxel_psp[256];
extern "C" void braxel_dos_break_entry();
extern "C" void braxel_dos_critical_entry();

namespace braxel::platform {
namespace {

using dos::ah;
using dos::int21;
using dos::offset_of;
using dos::Regs;

// What a run stopped by Ctrl-C ends with: the value a POSIX shell gives a
// program ended by its interrupt, as the other builds do.
constexpr int INTERRUPTED_STATUS = 130;

constexpr std::uint16_t ERROR_FILE_NOT_FOUND = 0x02;
constexpr std::uint16_t ERROR_FILE_EXISTS = 0x50;

constexpr std::uint16_t ATTR_READ_ONLY = 0x01;
constexpr std::uint16_t ATTR_VOLUME = 0x08;
constexpr std::uint16_t ATTR_DIRECTORY = 0x10;

constexpr std::uint16_t STDOUT_HANDLE = 1;
constexpr std::uint16_t DEVICE_BIT = 0x80;  // IOCTL device information: a character device

// A DOS path is at most 64 characters after the drive; a little more is
// let through for DOS itself to refuse.
constexpr std::size_t PATH_ROOM = 128;

// The largest transfer one DOS read or write is asked for.
constexpr std::size_t IO_PIECE_MAX = 0xFE00;

// Copies `s` as a DOS ASCIIZ name; false if it does not fit or holds a NUL.
bool to_asciiz(const std::string& s, char (&out)[PATH_ROOM]) {
  if (s.size() >= PATH_ROOM || s.find('\0') != std::string::npos) return false;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

bool close_handle(std::uint16_t handle) {
  Regs r;
  r.ax = ah(0x3E);
  r.bx = handle;
  return int21(r);
}

// True when the file was deleted or was not there.
bool delete_file(const char* name) {
  Regs r;
  r.ax = ah(0x41);
  r.dx = offset_of(name);
  return int21(r) || r.ax == ERROR_FILE_NOT_FOUND;
}

bool rename_file(const char* from, const char* to) {
  Regs r;
  r.ax = ah(0x56);
  r.dx = offset_of(from);
  r.di = offset_of(to);
  return int21(r);
}

// The unfinished output, where the Ctrl-C handler can find it.
struct Pending {
  bool active;     // a temporary file exists and is the run's to clean up
  bool open;       // its handle is still open
  bool replacing;  // committed: the old send.dat may already be gone
  std::uint16_t handle;
  char temporary[PATH_ROOM];
  char target[PATH_ROOM];
};
Pending g_pending;

// Leaves no partial file: an uncommitted temporary file is removed; a
// committed one is put in place, as the old send.dat may be gone already.
// Each step is marked done only after it, so that a Ctrl-C arriving during
// one of these calls, whose handler starts over, repeats what may not have
// happened (a second close of a handle only fails) and skips nothing; DOS
// must not delete a file that is still open.
void settle_pending() {
  if (!g_pending.active) return;
  if (g_pending.open) close_handle(g_pending.handle);
  g_pending.open = false;
  if (g_pending.replacing) {
    if (delete_file(g_pending.target)) rename_file(g_pending.temporary, g_pending.target);
  } else {
    delete_file(g_pending.temporary);
  }
  g_pending.active = false;
}

// The directory part of `path`, with its separator: "" for a bare name.
std::size_t directory_length(const char* path) {
  std::size_t end = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') end = i + 1;
  return end;
}

// Where temporary names start: the time of day, so that runs after one
// another try different names first.
std::uint16_t name_seed() {
  Regs r;
  r.ax = ah(0x2C);
  int21(r);
  return static_cast<std::uint16_t>(r.cx ^ (r.dx << 3) ^ (r.dx >> 5));
}

// "BRAXhhhh.TMP" in `dir`: 8.3 and plain, so that it can be typed back in a
// REN command if it is ever left behind.
void temporary_name(char (&out)[PATH_ROOM], const char* dir, std::size_t dir_len,
                    std::uint16_t number) {
  constexpr char HEX[] = "0123456789ABCDEF";
  std::memcpy(out, dir, dir_len);
  char* p = out + dir_len;
  std::memcpy(p, "BRAX", 4);
  for (int i = 0; i < 4; ++i) p[4 + i] = HEX[(number >> (12 - 4 * i)) & 0xF];
  std::memcpy(p + 8, ".TMP", 5);
}

// Handle 1 may be the screen (CON) or a redirected file; either way each
// line ends in CR LF.  Lines gather in a buffer that goes out when full, at
// a flush, and after each write when the console is a device, so that the
// screen shows each round's lines as they come.
struct ConsoleState {
  bool device;
  bool failed;
  std::size_t used;
  std::uint8_t buffer[512];
};
ConsoleState g_console;

void push_console() {
  if (g_console.used == 0) return;
  Regs r;
  r.ax = ah(0x40);
  r.bx = STDOUT_HANDLE;
  r.cx = static_cast<std::uint16_t>(g_console.used);
  r.dx = offset_of(g_console.buffer);
  // A full disk under a redirection is a short write, not an error.
  if (!int21(r) || r.ax != g_console.used) g_console.failed = true;
  g_console.used = 0;
}

bool is_device(std::uint16_t handle) {
  Regs r;
  r.ax = 0x4400;
  r.bx = handle;
  return int21(r) && (r.dx & DEVICE_BIT) != 0;
}

class DosInput final : public InputFile {
 public:
  DosInput(std::uint16_t handle, std::uint64_t length) : handle_(handle), length_(length) {}
  ~DosInput() override { close_handle(handle_); }
  DosInput(const DosInput&) = delete;
  DosInput& operator=(const DosInput&) = delete;

  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    Regs r;
    r.ax = ah(0x3F);
    r.bx = handle_;
    r.cx = static_cast<std::uint16_t>(n < IO_PIECE_MAX ? n : IO_PIECE_MAX);
    r.dx = offset_of(buf);
    if (!int21(r)) return -1;
    return static_cast<std::ptrdiff_t>(r.ax);
  }
  std::uint64_t length() const override { return length_; }

 private:
  std::uint16_t handle_;
  std::uint64_t length_;
};

// Owns g_pending from creation to commit.
class DosOutput final : public OutputFile {
 public:
  DosOutput() = default;
  ~DosOutput() override {
    // Not committed, or failed before the old file was touched.
    if (g_pending.active && !g_pending.replacing) settle_pending();
  }
  DosOutput(const DosOutput&) = delete;
  DosOutput& operator=(const DosOutput&) = delete;

  bool write(const std::uint8_t* buf, std::size_t n) override {
    // A DOS write of no bytes would truncate the file there.
    while (n > 0) {
      const std::size_t piece = n < IO_PIECE_MAX ? n : IO_PIECE_MAX;
      Regs r;
      r.ax = ah(0x40);
      r.bx = g_pending.handle;
      r.cx = static_cast<std::uint16_t>(piece);
      r.dx = offset_of(buf);
      // A full disk gives fewer bytes than asked, with no error.
      if (!int21(r) || r.ax != piece) return false;
      buf += piece;
      n -= piece;
    }
    return true;
  }

  CommitStatus commit() override {
    Regs r;
    r.ax = ah(0x68);  // commit file: DOS's buffers to the disk
    r.bx = g_pending.handle;
    if (!int21(r)) return CommitStatus::close_failed;
    // Still marked open while DOS closes it: a Ctrl-C in the close must
    // not delete an open file.  A handle DOS refused to close is not tried
    // again.
    const bool closed = close_handle(g_pending.handle);
    g_pending.open = false;
    if (!closed) return CommitStatus::close_failed;

    g_pending.replacing = true;
    if (!delete_file(g_pending.target)) {
      // The old send.dat is still there, untouched: the new one goes.
      g_pending.replacing = false;
      settle_pending();
      return CommitStatus::replace_failed;
    }
    const bool renamed = rename_file(g_pending.temporary, g_pending.target);
    // Either way the file is no longer the handler's to remove: in place,
    // or the only copy of the new send.dat, under its temporary name.
    g_pending.active = false;
    return renamed ? CommitStatus::ok : CommitStatus::replace_failed;
  }
};

}  // namespace

// The command tail in the PSP: a length byte at 0x80, then the text after
// the program's name, as typed, ended by a CR.  Its first blank-separated
// word is the argument; DOS passes no program name there.
std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args{"BRAXEL.EXE"};
  const unsigned char* tail = braxel_psp + 0x81;
  std::size_t len = braxel_psp[0x80];
  if (len > 0x7F) len = 0x7F;
  std::size_t i = 0;
  while (i < len && (tail[i] == ' ' || tail[i] == '\t')) ++i;
  const std::size_t start = i;
  while (i < len && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\r') ++i;
  if (i > start) args.emplace_back(reinterpret_cast<const char*>(tail + start), i - start);
  return args;
}

// DOS gives every program the handles 0 to 4 from its parent's table, and
// the shell never starts one with them closed.
bool claim_standard_descriptors() { return true; }

void abandon_run(int status) { dos::abandon_run(status); }

void install_interrupt_cleanup() {
  Regs r;
  r.ax = 0x2523;
  r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&braxel_dos_break_entry));
  int21(r);
  r = Regs{};
  r.ax = 0x2524;
  r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&braxel_dos_critical_entry));
  int21(r);
  // DOS puts both vectors back from the PSP when the program ends.
}

Console::Console() {
  g_console.device = is_device(STDOUT_HANDLE);
  g_console.failed = false;
  g_console.used = 0;
}

bool Console::write(const std::uint8_t* buf, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (g_console.used + 2 > sizeof g_console.buffer) push_console();
    if (buf[i] == '\n') g_console.buffer[g_console.used++] = '\r';
    g_console.buffer[g_console.used++] = buf[i];
  }
  if (g_console.device) push_console();
  return !g_console.failed;
}

bool Console::write(const char* text) {
  return write(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

bool Console::flush() {
  push_console();
  return !g_console.failed;
}

std::unique_ptr<InputFile> open_input(const std::string& name) {
  char path[PATH_ROOM];
  if (!to_asciiz(name, path)) return nullptr;
  Regs r;
  r.ax = 0x3D00;  // open, read only
  r.dx = offset_of(path);
  // A directory does not open (access denied): it is "not found" too.
  if (!int21(r)) return nullptr;
  const std::uint16_t handle = r.ax;

  std::uint64_t length = LENGTH_UNKNOWN;  // NUL, CON, AUX: read to their end
  if (!is_device(handle)) {
    r = Regs{};
    r.ax = 0x4202;  // to the end: DX:AX is the length
    r.bx = handle;
    const bool sized = int21(r);
    const auto end = (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
    r = Regs{};
    r.ax = 0x4200;
    r.bx = handle;
    if (!sized || !int21(r)) {
      close_handle(handle);
      return nullptr;
    }
    length = end;
  }
  return std::make_unique<DosInput>(handle, length);
}

// Nothing is ever written over in place here, so the input may be SEND.DAT
// without further care: the old file goes only once the new one is whole.
std::unique_ptr<OutputFile> create_output(const std::string& name, const InputFile*) {
  Pending& p = g_pending;
  if (p.active || !to_asciiz(name, p.target)) return nullptr;

  // DOS itself would refuse to replace a read-only file only at the delete,
  // after the new one is written; and not every DOS refuses.
  Regs r;
  r.ax = 0x4300;  // get attributes
  r.dx = offset_of(p.target);
  if (int21(r) && (r.cx & (ATTR_READ_ONLY | ATTR_DIRECTORY | ATTR_VOLUME)) != 0) return nullptr;

  const std::size_t dir_len = directory_length(p.target);
  std::uint16_t number = name_seed();
  for (int attempt = 0; attempt < 32; ++attempt, number = static_cast<std::uint16_t>(number + 0x1F3)) {
    temporary_name(p.temporary, p.target, dir_len, number);
    r = Regs{};
    r.ax = ah(0x5B);  // create new: fails if the name is taken
    r.dx = offset_of(p.temporary);
    if (int21(r)) {
      p.handle = r.ax;
      p.open = true;
      p.replacing = false;
      p.active = true;
      return std::make_unique<DosOutput>();
    }
    if (r.ax != ERROR_FILE_EXISTS) break;
  }
  return nullptr;
}

// DOS names have no links: two names are one file when DOS spells them out
// to the same full path (function 60h, which also settles case, "." and
// "..").  A name that does not exist is no file.
bool same_file(const std::string& a, const std::string& b) {
  const auto full_name = [](const std::string& name, char (&out)[PATH_ROOM]) {
    char path[PATH_ROOM];
    if (!to_asciiz(name, path)) return false;
    Regs r;
    r.ax = ah(0x43) | 0x00;  // attributes: does it exist?
    r.dx = offset_of(path);
    if (!int21(r)) return false;
    r = Regs{};
    r.ax = ah(0x60);
    r.si = offset_of(path);
    r.di = offset_of(out);
    return int21(r);
  };
  char x[PATH_ROOM];
  char y[PATH_ROOM];
  if (!full_name(a, x) || !full_name(b, y)) return false;
  std::size_t i = 0;
  while (x[i] == y[i] && x[i] != '\0') ++i;
  return x[i] == y[i];
}

}  // namespace braxel::platform

namespace braxel::dos {
[[noreturn]] void abandon_run(int status) {
  platform::settle_pending();
  exit_to_dos(status);
}
}  // namespace braxel::dos

// Called by start.S's int 23h entry, on its own stack.
extern "C" [[noreturn]] void braxel_dos_on_break() {
  braxel::dos::abandon_run(braxel::platform::INTERRUPTED_STATUS);
}
