// Windows side of the platform unit.  Names cross the program as UTF-8 and
// reach the system as UTF-16 (the "W" API), so that any file name opens as
// typed whatever the console's code page.  send.dat is written under a
// temporary name beside its final place, flushed to disk, and moved over the
// old one with the system's replace-existing move: the C rename() cannot
// replace an existing file here.  How an output is written is decided from
// facts gathered beforehand (platform_windows.h).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace braxel::platform {
namespace {

// What an interrupted run ends with: the status cmd.exe knows as a program
// stopped by Ctrl-C (STATUS_CONTROL_C_EXIT).
constexpr UINT INTERRUPTED_STATUS = 0xC000013AU;

// Reads and writes go to the system in pieces it can count in a DWORD.
constexpr std::size_t IO_PIECE_MAX = std::size_t{1} << 30;

std::wstring widen(const std::string& s) {
  if (s.empty() || s.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), len, w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the terminating NUL
  return s;
}

// The unfinished output's name, for the console control handler, which runs
// on a thread of its own.  The lock keeps the handler from deleting the file
// while the main thread creates it or moves it into place.
SRWLOCK g_pending_lock = SRWLOCK_INIT;
wchar_t g_pending_name[32768];

// Both called under g_pending_lock.
void set_pending(const std::wstring& name) {
  if (name.size() >= sizeof g_pending_name / sizeof g_pending_name[0]) return;
  name.copy(g_pending_name, name.size());
  g_pending_name[name.size()] = L'\0';
}
void clear_pending() { g_pending_name[0] = L'\0'; }

// stop_reading_on_interrupt(): whether the first Ctrl-C or Ctrl-Break only
// stops the reading, whether one has, and the thread that reads, whose
// waiting read the handler's thread cancels.
volatile LONG g_stop_armed = 0;
volatile LONG g_stopped = 0;
HANDLE g_reader = nullptr;

bool reads_end() { return g_stop_armed != 0 && g_stopped != 0; }

BOOL WINAPI remove_pending_and_exit(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_stop_armed != 0 &&
      InterlockedCompareExchange(&g_stopped, 1, 0) == 0) {
    // A cancel that comes before the read begins leaves it to wait for
    // the next data or the writer's end, as it would have.
    if (g_reader != nullptr) CancelSynchronousIo(g_reader);
    return TRUE;
  }
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  abandon_run(static_cast<int>(INTERRUPTED_STATUS));
}

std::wstring dir_of(const std::wstring& path) {
  const auto sep = path.find_last_of(L"\\/");
  if (sep == std::wstring::npos) {
    // "C:send.dat" is relative to the current directory of drive C.
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return L".";
  }
  if (sep == 0 || (sep == 2 && path[1] == L':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

// A send.dat that is a symbolic link keeps pointing where it did: the new
// content replaces the file at the link's end, not the link.  A link that
// leads nowhere is replaced itself, as there is nothing else to replace.
std::wstring follow_link(const std::wstring& name) {
  const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return name;
  std::wstring final_path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= final_path.size()) return name;
  final_path.resize(n);
  return final_path;
}

// Beside the output and named after it (".send.dat.XXXXXXXX", ".copy.bin.XXXXXXXX").
std::wstring temporary_name(const std::wstring& dir, const std::wstring& base) {
  static std::mt19937_64 rng{[] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::random_device{}() ^ static_cast<std::uint64_t>(now.QuadPart) ^
           (std::uint64_t{GetCurrentProcessId()} << 32);
  }()};
  static constexpr wchar_t ALNUM[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = dir;
  if (name.back() != L'\\' && name.back() != L'/' && name.back() != L':') name += L'\\';
  name += L'.';
  name += base;
  name += L'.';
  for (int i = 0; i < 8; ++i) name += ALNUM[rng() % (sizeof ALNUM / sizeof ALNUM[0] - 1)];
  return name;
}

// Marks an open file for deletion when its last handle closes
// (delete-on-close), or takes the mark back.
bool mark_for_deletion(HANDLE h, bool marked) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

bool write_all(HANDLE h, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(h, buf, static_cast<DWORD>(std::min(n, IO_PIECE_MAX)), &done, nullptr) || done == 0) {
      return false;
    }
    buf += done;
    n -= done;
  }
  return true;
}

// By identity: the volume and the file's number on it.  A handle the
// process inherited for a redirected console may not answer the usual
// question (Wine's, made from a Unix descriptor, fails it and gives its
// volume as 0 in FileIdInfo): its file number is then asked, and an
// unknown volume matches any, which can only make a run refuse.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  if (GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y)) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
  }
  FILE_ID_INFO i{}, j{};
  if (!GetFileInformationByHandleEx(a, FileIdInfo, &i, sizeof i) ||
      !GetFileInformationByHandleEx(b, FileIdInfo, &j, sizeof j)) {
    return false;
  }
  const bool volume = i.VolumeSerialNumber == j.VolumeSerialNumber || i.VolumeSerialNumber == 0 ||
                      j.VolumeSerialNumber == 0;
  return volume && std::memcmp(i.FileId.Identifier, j.FileId.Identifier, sizeof i.FileId.Identifier) == 0;
}

class FileInput final : public InputFile {
 public:
  FileInput(HANDLE h, std::uint64_t length) : h_(h), length_(length) {}
  ~FileInput() override { CloseHandle(h_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    if (reads_end()) return 0;
    DWORD got = 0;
    if (ReadFile(h_, buf, static_cast<DWORD>(std::min(n, IO_PIECE_MAX)), &got, nullptr)) {
      return static_cast<std::ptrdiff_t>(got);
    }
    // The writing end of a pipe went away: that is the pipe's end of file;
    // so is a read cancelled by the interrupt that stopped the reading.
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || reads_end()) return 0;
    return -1;
  }
  std::uint64_t length() const override { return length_; }

  bool is(HANDLE other) const { return same_file(h_, other); }

 private:
  HANDLE h_;
  std::uint64_t length_;
};

class ReplacingOutput final : public OutputFile {
 public:
  ReplacingOutput(HANDLE h, std::wstring target, std::wstring temporary, bool marked_for_deletion)
      : h_(h),
        target_(std::move(target)),
        temporary_(std::move(temporary)),
        marked_for_deletion_(marked_for_deletion) {}
  ~ReplacingOutput() override { discard(); }
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  bool write(const std::uint8_t* buf, std::size_t n) override { return write_all(h_, buf, n); }

  CommitStatus commit() override {
    if (!FlushFileBuffers(h_)) return CommitStatus::close_failed;
    if (marked_for_deletion_ && !mark_for_deletion(h_, false)) return CommitStatus::replace_failed;
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return CommitStatus::close_failed;
    AcquireSRWLockExclusive(&g_pending_lock);
    const bool moved = MoveFileExW(temporary_.c_str(), target_.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (moved) clear_pending();
    ReleaseSRWLockExclusive(&g_pending_lock);
    if (!moved) return CommitStatus::replace_failed;
    temporary_.clear();
    return CommitStatus::ok;
  }

 private:
  void discard() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    if (temporary_.empty()) return;
    AcquireSRWLockExclusive(&g_pending_lock);
    DeleteFileW(temporary_.c_str());
    clear_pending();
    ReleaseSRWLockExclusive(&g_pending_lock);
    temporary_.clear();
  }

  HANDLE h_;
  std::wstring target_;
  std::wstring temporary_;    // the temporary file; empty once moved into place
  bool marked_for_deletion_;  // deleted on close until commit() takes the mark back
};

// The old send.dat written over in place.
class InPlaceOutput final : public OutputFile {
 public:
  explicit InPlaceOutput(HANDLE h) : h_(h) {}
  ~InPlaceOutput() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  InPlaceOutput(const InPlaceOutput&) = delete;
  InPlaceOutput& operator=(const InPlaceOutput&) = delete;

  // The one step that loses the old content, taken once all else is ready.
  bool empty_file() { return SetFilePointer(h_, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(h_); }

  bool write(const std::uint8_t* buf, std::size_t n) override { return write_all(h_, buf, n); }

  CommitStatus commit() override {
    // Cut where this run stopped writing, should anyone have written past it.
    const bool ok = SetEndOfFile(h_) && FlushFileBuffers(h_);
    const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    return CloseHandle(h) && ok ? CommitStatus::ok : CommitStatus::close_failed;
  }

 private:
  HANDLE h_;
};

// A device or a pipe: nothing to replace, every byte goes straight to it.
class StreamOutput final : public OutputFile {
 public:
  explicit StreamOutput(HANDLE h) : h_(h) {}
  ~StreamOutput() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  bool write(const std::uint8_t* buf, std::size_t n) override { return write_all(h_, buf, n); }

  // Devices have nothing to flush to a disk (FlushFileBuffers fails on a
  // console, and waits on a pipe for its reader).
  CommitStatus commit() override {
    const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
    return CloseHandle(h) ? CommitStatus::ok : CommitStatus::close_failed;
  }

 private:
  HANDLE h_;
};

// A program that has send.dat open without sharing delete access (the C
// runtime's fopen() opens so) keeps it from being replaced: opening it for
// deletion fails with a sharing violation.  If that program lets others
// write, the file is written over in place instead, as on POSIX where a new
// file cannot stand in for the old one.  Decided before any frame is written.
bool sharing_forbids_replacing(const std::wstring& target) {
  const HANDLE h = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::unique_ptr<OutputFile> write_in_place(const std::wstring& target) {
  const HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto out = std::make_unique<InPlaceOutput>(h);
  if (!out->empty_file()) return nullptr;
  return out;
}

std::unique_ptr<OutputFile> stream_to(const std::wstring& name) {
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<StreamOutput>(h);
}

// A new file beside `target`, with the attributes the decision gives it,
// to be moved over it by commit().
std::unique_ptr<OutputFile> replacement_for(const std::wstring& target, const windows::Decision& d) {
  const std::wstring dir = dir_of(target);
  const auto sep = target.find_last_of(L"\\/:");
  const std::wstring base = sep == std::wstring::npos ? target : target.substr(sep + 1);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (d.hidden || d.system) {
    attributes = (d.hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (d.system ? FILE_ATTRIBUTE_SYSTEM : 0);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring temporary = temporary_name(dir, base);
    // Created and registered under the lock, so that an interrupt finds
    // either no file or one it knows of.
    AcquireSRWLockExclusive(&g_pending_lock);
    const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    const DWORD err = GetLastError();
    if (h != INVALID_HANDLE_VALUE) set_pending(temporary);
    ReleaseSRWLockExclusive(&g_pending_lock);
    if (h != INVALID_HANDLE_VALUE) {
      // Marked for deletion until the commit: should the process be killed
      // outright (no handler runs then), the system deletes the temporary
      // file as it closes the handle.  Where the mark cannot be set, the
      // handler and the destructor still clean up.
      const bool marked = mark_for_deletion(h, true);
      return std::make_unique<ReplacingOutput>(h, target, std::move(temporary), marked);
    }
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
  }
  return nullptr;
}

// What is under `name`: opened for no access at all, which neither a
// sharing mode nor a missing right refuses, so that its identity and kind
// can be told.
windows::Facts gather(const std::wstring& name, const InputFile* input) {
  windows::Facts f;
  const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (h != INVALID_HANDLE_VALUE) {
    f.exists = true;
    const DWORD type = GetFileType(h);
    f.device = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!f.device && GetFileInformationByHandle(h, &info)) attributes = info.dwFileAttributes;
    if (!f.device) {
      const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
      f.console_is_it = out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK &&
                        same_file(out, h);
      const auto* own = dynamic_cast<const FileInput*>(input);
      f.own_input = own != nullptr && own->is(h);
    }
    CloseHandle(h);
  } else {
    // A dangling link, or a name this user may not open.
    attributes = GetFileAttributesW(name.c_str());
    f.exists = attributes != INVALID_FILE_ATTRIBUTES;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    f.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    f.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    f.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
  }
  f.held_open = f.exists && !f.device && !f.directory && sharing_forbids_replacing(name);
  return f;
}

}  // namespace

// The C runtime's argv is in the ANSI code page, which cannot carry every
// file name: the wide command line can.
std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

// What makes a closed descriptor dangerous on POSIX is that the next file
// opened takes its number; files here are opened as handles, not runtime
// descriptors, so nothing is claimed.
bool claim_standard_descriptors() { return true; }

void abandon_run(int status) {
  // Taken and never given back: the process ends holding it.  The file may
  // still be open on the main thread; it was opened for shared deletion, so
  // it goes when the process's handles close.
  AcquireSRWLockExclusive(&g_pending_lock);
  if (g_pending_name[0] != L'\0') DeleteFileW(g_pending_name);
  ExitProcess(static_cast<UINT>(status));
}

void install_interrupt_cleanup() { SetConsoleCtrlHandler(remove_pending_and_exit, TRUE); }

Console::Console() {
  // Text mode makes the C runtime put out each "\n" as CR LF, on the console
  // and redirected alike.
  if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_TEXT);
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  // The runtime has no line buffering (_IOLBF is full buffering), so a
  // console gets every write at once and anything else a large buffer.
  static char buffer[1 << 16];
  if (console) {
    setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

std::unique_ptr<InputFile> open_input(const std::string& name) {
  const std::wstring wide = widen(name);
  if (wide.empty()) return nullptr;
  // Directories do not open without FILE_FLAG_BACKUP_SEMANTICS, so they get
  // the not-found message like any other name that does not open.
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::uint64_t length = LENGTH_UNKNOWN;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &size) ||
        size.QuadPart < 0) {
      CloseHandle(h);
      return nullptr;
    }
    length = static_cast<std::uint64_t>(size.QuadPart);
  }
  return std::make_unique<FileInput>(h, length);
}

std::unique_ptr<InputFile> open_standard_input() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return nullptr;
  // Read with ReadFile, past the C runtime and its text mode: the bytes as
  // they come.  The runtime's descriptor is set to binary all the same, for
  // anything else that reads it.
  if (_fileno(stdin) >= 0) _setmode(_fileno(stdin), _O_BINARY);
  HANDLE h = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return std::make_unique<FileInput>(h, LENGTH_UNKNOWN);
}

void stop_reading_on_interrupt(bool on) {
  if (on && g_reader == nullptr) g_reader = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
  InterlockedExchange(&g_stop_armed, on ? 1 : 0);
}

bool reading_stopped() { return g_stopped != 0; }

bool error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::uint64_t clock_ms() { return GetTickCount64(); }

// Links are not followed: a dangling one is there too.
bool name_exists(const std::string& name) {
  const std::wstring wide = widen(name);
  return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool slash_question_asks_for_help() { return true; }

// The system passes the whole command line.
bool command_line_cut() { return false; }
bool standard_output_is_terminal() {
  // A console answers GetConsoleMode; the null device, also a character
  // device, does not.
  DWORD mode = 0;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0;
}

unsigned console_columns() {
  char env[16];
  const DWORD n = GetEnvironmentVariableA("COLUMNS", env, sizeof env);
  if (n > 0 && n <= 5) {
    unsigned v = 0;
    bool digits = true;
    for (DWORD i = 0; i < n; ++i) {
      digits = digits && env[i] >= '0' && env[i] <= '9';
      v = v * 10 + static_cast<unsigned>(env[i] - '0');
    }
    if (digits && v > 0 && v <= 10000) return v;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0 &&
      info.srWindow.Right >= info.srWindow.Left)
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
  return 80;
}

namespace windows {

Decision decide(const Facts& f) {
  if (!f.exists) return {Plan::new_file};
  if (f.device) return {Plan::stream};
  if (f.directory || f.read_only) return {Plan::refuse};
  if (f.console_is_it) return {Plan::refuse};
  if (f.held_open) return {f.own_input ? Plan::refuse : Plan::in_place};
  return {Plan::new_file, f.hidden, f.system};
}

}  // namespace windows

bool console_writes_to(const std::string& name) {
  // The console window itself, by the names that open it.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR) {
    std::string upper;
    for (const char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper == "CON" || upper == "CONOUT$" || upper == "\\\\.\\CON" || upper == "\\\\.\\CONOUT$") return true;
  }
  const std::wstring target = follow_link(widen(name));
  return !target.empty() && gather(target, nullptr).console_is_it;
}

std::unique_ptr<OutputFile> create_output(const std::string& name, const InputFile* input) {
  const std::wstring wide = widen(name);
  if (wide.empty()) return nullptr;
  const std::wstring target = follow_link(wide);
  const windows::Decision d = windows::decide(gather(target, input));
  switch (d.plan) {
    case windows::Plan::refuse: return nullptr;
    case windows::Plan::stream: return stream_to(target);
    case windows::Plan::in_place: return write_in_place(target);
    case windows::Plan::new_file: return replacement_for(target, d);
  }
  return nullptr;
}

namespace {

class WindowsScratch final : public ScratchFile {
 public:
  explicit WindowsScratch(HANDLE h) : h_(h) {}
  ~WindowsScratch() override { CloseHandle(h_); }
  WindowsScratch(const WindowsScratch&) = delete;
  WindowsScratch& operator=(const WindowsScratch&) = delete;
  bool write_at(std::uint64_t offset, const void* data, std::size_t n) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
      OVERLAPPED at = place(offset);
      DWORD done = 0;
      const DWORD want = static_cast<DWORD>(std::min(n, IO_PIECE_MAX));
      if (!WriteFile(h_, p, want, &done, &at) || done == 0) return false;
      p += done, offset += done, n -= done;
    }
    return true;
  }
  bool read_at(std::uint64_t offset, void* out, std::size_t n) override {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      OVERLAPPED at = place(offset);
      DWORD done = 0;
      const DWORD want = static_cast<DWORD>(std::min(n, IO_PIECE_MAX));
      if (!ReadFile(h_, p, want, &done, &at) || done == 0) return false;
      p += done, offset += done, n -= done;
    }
    return true;
  }

 private:
  static OVERLAPPED place(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }
  HANDLE h_;
};

}  // namespace

// Deleted on close, so that a run ended by any means leaves none behind;
// marked temporary, so that the system keeps it in its cache where it can.
std::unique_ptr<ScratchFile> create_scratch() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(dir, L"brx", 0, name) == 0) return nullptr;
  const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return nullptr;
  }
  return std::make_unique<WindowsScratch>(h);
}

bool same_file(const std::string& a, const std::string& b) {
  // No access asked for, and a directory opens too: only its identity counts.
  const auto open_any = [](const std::string& name) {
    const std::wstring wide = widen(name);
    if (wide.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  const HANDLE x = open_any(a);
  if (x == INVALID_HANDLE_VALUE) return false;
  const HANDLE y = open_any(b);
  const bool same = y != INVALID_HANDLE_VALUE && same_file(x, y);
  if (y != INVALID_HANDLE_VALUE) CloseHandle(y);
  CloseHandle(x);
  return same;
}

}  // namespace braxel::platform
