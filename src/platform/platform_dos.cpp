// DOS side of the platform unit, straight on the DOS calls (int 21h): there
// is no C library underneath.  send.dat is written under a fresh temporary
// 8.3 name in its directory, committed to disk and closed; only then is the
// old send.dat deleted and the new file renamed in its place, since a DOS
// rename never replaces an existing file.  Between that delete and that
// rename there is no send.dat: should the rename fail, the complete new file
// stays under its temporary name and the run says so with its status.
// The new file is hidden or system where the old one was, and has the
// archive bit.  Every DOS call goes through its wrapper in dos/int21.h.

#include <cstring>

#include "platform/dos/far_memory.h"
#include "platform/dos/int21.h"
#include "platform/platform.h"

// Set up by the linker script and start.S.
extern "C" const unsigned char braxel_psp[256];
extern "C" void braxel_dos_break_entry();
extern "C" void braxel_dos_critical_entry();

namespace braxel::platform {
namespace {

using dos::ATTR_ARCHIVE;
using dos::ATTR_DIRECTORY;
using dos::ATTR_HIDDEN;
using dos::ATTR_READ_ONLY;
using dos::ATTR_SYSTEM;
using dos::ATTR_VOLUME;
using dos::IO_PIECE_MAX;

constexpr std::uint8_t BREAK_VECTOR = 0x23;     // Ctrl-C, Ctrl-Break
constexpr std::uint8_t CRITICAL_VECTOR = 0x24;  // critical error

constexpr std::uint16_t STDIN_HANDLE = 0;
constexpr std::uint16_t STDOUT_HANDLE = 1;
constexpr std::uint16_t STDERR_HANDLE = 2;

// A DOS path is at most 64 characters after the drive; a little more is
// let through for DOS itself to refuse.
constexpr std::size_t PATH_ROOM = 128;

// Copies `s` as a DOS ASCIIZ name; false if it does not fit, holds a NUL,
// or holds a wildcard.  A name with '?' or '*' is a pattern to DOS: its
// delete and rename calls (DOSBox's too) take every file it matches, and
// its open takes the first; no name given to a DOS call here is one.
bool to_asciiz(const std::string& s, char (&out)[PATH_ROOM]) {
  if (s.size() >= PATH_ROOM || s.find_first_of(std::string("\0?*", 3)) != std::string::npos) return false;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

// One part of a path as DOS spells a file's name: 1 to 8 characters, then
// a dot and at most 3 more, none of them blank or one DOS keeps for itself.
// DOS would cut a longer part to fit, and so name another file.
bool plain_8_3(const char* part, std::size_t n) {
  constexpr char RESERVED[] = "\"*+,./:;<=>?[\\]|";
  std::size_t dot = n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c == '.' && dot == n) {
      dot = i;
    } else if (c <= ' ' || c == 0x7F) {
      return false;
    } else {
      for (const char r : RESERVED)
        if (r != '\0' && c == static_cast<unsigned char>(r)) return false;
    }
  }
  return dot >= 1 && dot <= 8 && (dot == n || n - dot - 1 <= 3);
}

// Whether `path` names a file DOS can create: a drive, directories ("." and
// ".." among them) and a last part, each plain 8.3.  A path that ends in a
// separator or a drive names a directory.
bool creatable_name(const char* path) {
  std::size_t start = path[0] != '\0' && path[1] == ':' ? 2 : 0;
  for (;;) {
    std::size_t end = start;
    while (path[end] != '\0' && path[end] != '\\' && path[end] != '/') ++end;
    const std::size_t n = end - start;
    const char* part = path + start;
    if (path[end] == '\0') return plain_8_3(part, n);
    // The root's separator comes first, with no part before it.
    const bool root = n == 0 && end == (path[1] == ':' ? 2u : 0u);
    const bool dots = (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.');
    if (!root && !dots && !plain_8_3(part, n)) return false;
    start = end + 1;
  }
}

// True when the file was deleted or was not there.
bool delete_if_there(const char* name) {
  const dos::Answer a = dos::delete_file(name);
  return a || a.value == dos::ERROR_FILE_NOT_FOUND;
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
  if (g_pending.open) dos::close_handle(g_pending.handle);
  g_pending.open = false;
  if (g_pending.replacing) {
    if (delete_if_there(g_pending.target)) dos::rename_file(g_pending.temporary, g_pending.target);
  } else {
    delete_if_there(g_pending.temporary);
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
  const dos::TimeOfDay t = dos::time_of_day();
  return static_cast<std::uint16_t>(t.cx ^ (t.dx << 3) ^ (t.dx >> 5));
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
// screen shows each round's lines as they come.  There is one console
// whatever the number of Console objects: a second one (the message of a
// run that ran out of memory) goes on after what the first has gathered
// and must not drop it, or a line would be cut where the message starts.
struct ConsoleState {
  bool set_up;
  bool device;
  bool failed;
  std::size_t used;
  std::uint8_t buffer[512];
};
ConsoleState g_console;

void push_console() {
  if (g_console.used == 0) return;
  // After a failed write nothing more goes out: on a full disk DOSBox, for
  // one, wrecks the file system with the writes that follow.
  if (!g_console.failed) {
    const dos::Answer a = dos::write_handle(STDOUT_HANDLE, g_console.buffer, g_console.used);
    // A full disk under a redirection is a short write, not an error.
    if (!a || a.value != g_console.used) g_console.failed = true;
  }
  g_console.used = 0;
}

bool is_device(std::uint16_t handle) {
  const dos::Answer a = dos::device_info(handle);
  return a && (a.value & dos::DEVICE_BIT) != 0;
}

// The NUL device, which gives no data: DOS ends its input at once, but
// some (DOSBox) give as many zeros as asked for, for ever.
bool is_null_device(std::uint16_t handle) {
  const dos::Answer a = dos::device_info(handle);
  return a && (a.value & (dos::DEVICE_BIT | dos::NULL_DEVICE_BIT)) == (dos::DEVICE_BIT | dos::NULL_DEVICE_BIT);
}

// The length of the file `name` as DOS has it on disk; false if it cannot
// be opened (or is a device).
bool file_length(const char* name, std::uint32_t& length) {
  const dos::Answer opened = dos::open_for_reading(name);
  if (!opened) return false;
  const bool ok = !is_device(opened.value) &&
                  dos::seek_handle(opened.value, dos::SEEK_FROM_END, 0, length);
  dos::close_handle(opened.value);
  return ok;
}

// Makes what went to a redirected standard output visible to a new handle
// of its file: DOS updates the directory entry at a commit; DOSBox holds
// writes to a host directory in its host's buffer until a seek (here one
// to where it is).
bool settle_console() {
  std::uint32_t at = 0;
  return dos::commit_handle(STDOUT_HANDLE) &&
         dos::seek_handle(STDOUT_HANDLE, dos::SEEK_FROM_CURRENT, 0, at);
}

// Whether standard output is redirected to the existing file `target`.
// DOS gives no way to compare two handles' files, but a file grows when
// written: what the console holds (braxel's banner) is written out and
// committed, and `target` is the console when it grew by just that.  With
// nothing held there is nothing to see, and the answer is no.
bool console_is_file(const char* target) {
  if (g_console.device || g_console.failed || g_console.used == 0) return false;
  std::uint32_t before = 0;
  if (!settle_console() || !file_length(target, before)) return false;
  const std::size_t held = g_console.used;
  push_console();
  if (g_console.failed || !settle_console()) return false;
  std::uint32_t after = 0;
  return file_length(target, after) && after - before == held;
}

class FileInput final : public InputFile {
 public:
  FileInput(std::uint16_t handle, std::uint64_t length, bool empty = false)
      : handle_(handle), length_(length), empty_(empty) {}
  ~FileInput() override { dos::close_handle(handle_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    if (empty_) return 0;
    const dos::Answer a = dos::read_handle(handle_, buf, n < IO_PIECE_MAX ? n : IO_PIECE_MAX);
    return a ? static_cast<std::ptrdiff_t>(a.value) : -1;
  }
  std::uint64_t length() const override { return length_; }

 private:
  std::uint16_t handle_;
  std::uint64_t length_;
  bool empty_;
};

// Written straight through to a device (NUL, CON, PRN): nothing to put in
// place.  After the first failed write no more is tried, as for a file.
class DeviceOutput final : public OutputFile {
 public:
  explicit DeviceOutput(std::uint16_t handle) : handle_(handle) {}
  ~DeviceOutput() override {
    if (open_) dos::close_handle(handle_);
  }
  DeviceOutput(const DeviceOutput&) = delete;
  DeviceOutput& operator=(const DeviceOutput&) = delete;

  bool write(const std::uint8_t* buf, std::size_t n) override {
    while (n > 0 && !failed_) {
      const std::size_t piece = n < IO_PIECE_MAX ? n : IO_PIECE_MAX;
      const dos::Answer a = dos::write_handle(handle_, buf, piece);
      if (!a || a.value != piece) failed_ = true;
      buf += piece;
      n -= piece;
    }
    return !failed_;
  }

  CommitStatus commit() override {
    const bool closed = dos::close_handle(handle_);
    open_ = false;
    return closed && !failed_ ? CommitStatus::ok : CommitStatus::close_failed;
  }

 private:
  std::uint16_t handle_;
  bool open_ = true;
  bool failed_ = false;
};

// Owns g_pending from creation to commit.
class ReplacingOutput final : public OutputFile {
 public:
  ReplacingOutput() = default;
  ~ReplacingOutput() override {
    // Not committed, or failed before the old file was touched.
    if (g_pending.active && !g_pending.replacing) settle_pending();
  }
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  bool write(const std::uint8_t* buf, std::size_t n) override {
    // A DOS write of no bytes would truncate the file there.  After a
    // failed one nothing more is written: once a disk is full DOSBox, for
    // one, overwrites other files and the boot sector with what follows.
    while (n > 0 && !failed_) {
      const std::size_t piece = n < IO_PIECE_MAX ? n : IO_PIECE_MAX;
      // A full disk gives fewer bytes than asked, with no error.
      const dos::Answer a = dos::write_handle(g_pending.handle, buf, piece);
      if (!a || a.value != piece) failed_ = true;
      buf += piece;
      n -= piece;
    }
    return !failed_;
  }

  CommitStatus commit() override {
    if (failed_) return CommitStatus::close_failed;
    if (!dos::commit_handle(g_pending.handle)) return CommitStatus::close_failed;
    // Still marked open while DOS closes it: a Ctrl-C in the close must
    // not delete an open file.  A handle DOS refused to close is not tried
    // again.
    const bool closed = dos::close_handle(g_pending.handle);
    g_pending.open = false;
    if (!closed) return CommitStatus::close_failed;

    g_pending.replacing = true;
    if (!delete_if_there(g_pending.target)) {
      // The old send.dat is still there, untouched: the new one goes.
      g_pending.replacing = false;
      settle_pending();
      return CommitStatus::replace_failed;
    }
    const bool in_place = dos::rename_file(g_pending.temporary, g_pending.target);
    // Either way the file is no longer the handler's to remove: in place,
    // or the only copy of the new send.dat, under its temporary name.
    g_pending.active = false;
    return in_place ? CommitStatus::ok : CommitStatus::replace_failed;
  }

 private:
  bool failed_ = false;
};

}  // namespace

// The command tail in the PSP: a length byte at 0x80, then the text after
// the program's name, as typed, ended by a CR.  Each blank-separated word is
// an argument (braxel uses the first, braxchk all); DOS passes no program
// name there, and quotes are the name's own characters, as DOS takes them.
std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args{"BRAXEL.EXE"};
  const unsigned char* tail = braxel_psp + 0x81;
  std::size_t len = braxel_psp[0x80];
  if (len > 0x7F) len = 0x7F;
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < len && tail[i] != '\r') {
    while (i < len && blank(tail[i])) ++i;
    const std::size_t start = i;
    while (i < len && !blank(tail[i]) && tail[i] != '\r') ++i;
    if (i > start) args.emplace_back(reinterpret_cast<const char*>(tail + start), i - start);
  }
  return args;
}

// DOS gives every program the handles 0 to 4 from its parent's table, and
// the shell never starts one with them closed.
bool claim_standard_descriptors() { return true; }

// Also the end of a run stopped by Ctrl-C (start.S's int 23h entry) and of
// one the runtime cannot go on with (runtime.cpp).
void abandon_run(int status) {
  settle_pending();
  dos::exit_to_dos(status);
}

void install_interrupt_cleanup() {
  dos::set_interrupt_vector(BREAK_VECTOR, braxel_dos_break_entry);
  dos::set_interrupt_vector(CRITICAL_VECTOR, braxel_dos_critical_entry);
}

Console::Console() {
  if (g_console.set_up) return;
  g_console.device = is_device(STDOUT_HANDLE);
  g_console.set_up = true;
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
  // A directory does not open (access denied): it is "not found" too.
  const dos::Answer opened = dos::open_for_reading(path);
  if (!opened) return nullptr;
  const std::uint16_t handle = opened.value;

  // NUL is empty; CON and AUX are read to their end.
  if (is_null_device(handle)) return std::make_unique<FileInput>(handle, 0, true);
  std::uint64_t length = LENGTH_UNKNOWN;
  if (!is_device(handle)) {
    std::uint32_t end = 0;
    std::uint32_t start = 0;
    if (!dos::seek_handle(handle, dos::SEEK_FROM_END, 0, end) ||
        !dos::seek_handle(handle, dos::SEEK_FROM_START, 0, start)) {
      dos::close_handle(handle);
      return nullptr;
    }
    length = end;
  }
  return std::make_unique<FileInput>(handle, length);
}

// Standard input is a file when COMMAND.COM redirects it or pipes into it
// (its pipes are files, written whole before the next program starts): read
// as it stands, its length unknown all the same, since it is read from
// where the handle stands.  A device (CON, AUX) is put in raw mode first.
std::unique_ptr<InputFile> open_standard_input() {
  const dos::Answer dup = dos::duplicate_handle(STDIN_HANDLE);
  if (!dup) return nullptr;
  if (is_null_device(dup.value)) return std::make_unique<FileInput>(dup.value, 0, true);
  const dos::Answer info = dos::device_info(dup.value);
  if (info && (info.value & dos::DEVICE_BIT) != 0) dos::set_device_info(dup.value, info.value | dos::RAW_DEVICE_BIT);
  return std::make_unique<FileInput>(dup.value, LENGTH_UNKNOWN);
}

// Interrupts end a run here as they always have (start.S's int 23h entry).
void stop_reading_on_interrupt(bool) {}
bool reading_stopped() { return false; }

bool error_is_terminal() { return false; }

bool write_error(const char* text) {
  const std::size_t n = std::strlen(text);
  const dos::Answer a = dos::write_handle(STDERR_HANDLE, text, n);
  return a && a.value == n;
}

std::uint64_t clock_ms() { return 0; }

bool name_exists(const std::string& name) {
  char path[PATH_ROOM];
  return to_asciiz(name, path) && dos::get_attributes(path);
}

bool slash_question_asks_for_help() { return true; }

namespace {

// Reads the environment block byte by byte, in pieces: it lies in a
// segment of its own (the PSP's word at 2Ch), at most 32 KiB long.
class Environment {
 public:
  Environment() {
    std::memcpy(&segment_, braxel_psp + 0x2C, 2);
  }
  // The byte at `at`; 0 past the block's 32 KiB or without a block.
  char at(std::uint16_t at) {
    if (segment_ == 0 || at >= 0x8000) return '\0';
    if (at < start_ || at >= start_ + sizeof piece_) {
      start_ = at;
      dos::copy_from_far(piece_, segment_, at, sizeof piece_);
    }
    return piece_[at - start_];
  }

 private:
  std::uint16_t segment_ = 0;
  std::uint16_t start_ = 0xFFFF;
  char piece_[64];
};

// Whether the shell's CMDLINE variable, which some set to the whole line
// typed (the program's name first), goes on beyond what DOS passed in the
// command tail `tail` (`len` bytes): the tail was then cut.  A CMDLINE
// that does not start with the tail is another program's, left over.
bool cmdline_goes_on(const unsigned char* tail, std::size_t len) {
  Environment env;
  constexpr char NAME[] = "CMDLINE=";
  std::uint16_t at = 0;
  while (env.at(at) != '\0') {
    std::size_t i = 0;
    while (i + 1 < sizeof NAME && env.at(static_cast<std::uint16_t>(at + i)) == NAME[i]) ++i;
    if (i + 1 == sizeof NAME) {
      auto p = static_cast<std::uint16_t>(at + i);
      while (env.at(p) == ' ') ++p;
      while (env.at(p) != '\0' && env.at(p) != ' ' && env.at(p) != '\t') ++p;
      for (std::size_t k = 0; k < len; ++k, ++p)
        if (env.at(p) != static_cast<char>(tail[k])) return false;
      for (; env.at(p) != '\0'; ++p)
        if (env.at(p) != ' ' && env.at(p) != '\t') return true;
      return false;
    }
    while (env.at(at) != '\0') ++at;
    ++at;
  }
  return false;
}

}  // namespace

// DOS cuts the tail to 126 characters (a length byte of 126, or 127 where
// the shell kept the rest in CMDLINE).
bool command_line_cut() {
  const std::size_t len = braxel_psp[0x80];
  if (len >= 126) return true;
  return cmdline_goes_on(braxel_psp + 0x81, len);
}
// No program of this build writes binary data to standard output.
bool standard_output_is_terminal() { return false; }

// A DOS screen in its text modes is 80 columns wide, or 40.
unsigned console_columns() { return 80; }

// Not told here yet.
bool console_writes_to(const std::string&) { return false; }


// Nothing is ever written over in place here, so the input may be SEND.DAT
// without further care: the old file goes only once the new one is whole.
// A device name (NUL, CON, PRN, in any directory) is written straight
// through.  A file that is standard output is refused: the run would write
// its lines into the file it then deletes.
std::unique_ptr<OutputFile> create_output(const std::string& name, const InputFile*) {
  Pending& p = g_pending;
  // Before anything is opened: a name DOS would cut, or a directory's,
  // would leave the new file under its temporary name or beside another.
  if (p.active || !to_asciiz(name, p.target) || !creatable_name(p.target)) return nullptr;

  // Opening an existing file to write changes nothing in it; a name that
  // is not there fails, and a read-only file may (DOS refuses, DOSBox not).
  const dos::Answer device = dos::open_for_writing(p.target);
  if (device) {
    if (is_device(device.value)) return std::make_unique<DeviceOutput>(device.value);
    dos::close_handle(device.value);
  }
  if (console_is_file(p.target)) return nullptr;

  // DOS itself would refuse to replace a read-only file only at the delete,
  // after the new one is written; and not every DOS refuses.
  const dos::Answer old = dos::get_attributes(p.target);
  if (old && (old.value & (ATTR_READ_ONLY | ATTR_DIRECTORY | ATTR_VOLUME)) != 0) return nullptr;
  // A hidden or system send.dat stays so, and the new file has the archive
  // bit, as DOS's own tools give a file they write.  Set at the creation:
  // not every DOS (DOSBox for one) changes attributes afterwards.
  const std::uint16_t attributes = static_cast<std::uint16_t>(
      ATTR_ARCHIVE | (old ? old.value & (ATTR_HIDDEN | ATTR_SYSTEM) : 0));

  const std::size_t dir_len = directory_length(p.target);
  std::uint16_t number = name_seed();
  for (int attempt = 0; attempt < 32; ++attempt, number = static_cast<std::uint16_t>(number + 0x1F3)) {
    temporary_name(p.temporary, p.target, dir_len, number);
    const dos::Answer created = dos::create_new_file(p.temporary, attributes);
    if (created) {
      p.handle = created.value;
      p.open = true;
      p.replacing = false;
      p.active = true;
      return std::make_unique<ReplacingOutput>();
    }
    if (created.value != dos::ERROR_FILE_EXISTS) break;
  }
  return nullptr;
}

// DOS names have no links: two names are one file when DOS spells them out
// to the same full path (function 60h, which also settles case, "." and
// "..").  A name that does not exist is no file.
bool same_file(const std::string& a, const std::string& b) {
  const auto full_name = [](const std::string& name, char (&out)[PATH_ROOM]) {
    char path[PATH_ROOM];
    return to_asciiz(name, path) && dos::get_attributes(path) && dos::full_name(path, out);
  };
  char x[PATH_ROOM];
  char y[PATH_ROOM];
  if (!full_name(a, x) || !full_name(b, y)) return false;
  std::size_t i = 0;
  while (x[i] == y[i] && x[i] != '\0') ++i;
  return x[i] == y[i];
}

}  // namespace braxel::platform
