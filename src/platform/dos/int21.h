#pragma once
// The DOS system calls (int 21h) the real-mode programs make, one named
// function each, so that no register recipe is written out anywhere else.
// Everything lives in one 64 KiB segment with CS = DS = ES = SS, so a near
// pointer's value is its offset in that segment and DS:DX or ES:DI take it
// as it is.

#include <cstddef>
#include <cstdint>

namespace braxel::dos {

struct Regs {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
};

// Calls DOS with `r` and leaves its answer there.  True when the carry flag
// came back clear; otherwise r.ax holds the DOS error code.  The carry is
// read through the flag output constraint: a pushf/pop pair would be 32-bit
// under the compiler's 16-bit mode and unbalance the stack.
inline bool int21(Regs& r) {
  bool carry;
  __asm__ volatile("int $0x21"
                   : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                     "+D"(r.di)
                   :
                   : "memory");
  return !carry;
}

// The offset of an object in the program's segment.
inline std::uint16_t offset_of(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

inline constexpr std::uint16_t ah(unsigned function) {
  return static_cast<std::uint16_t>(function << 8);
}

// What a call gave back: on success its value (a handle, a byte count,
// attributes), on failure the DOS error code.
struct Answer {
  bool ok;
  std::uint16_t value;
  explicit operator bool() const { return ok; }
};

inline Answer call(Regs& r) {
  const bool ok = int21(r);
  return {ok, r.ax};
}

// The two shapes most calls take: function `ax` on a handle in BX with a
// value in DX, or on an ASCIIZ name in DS:DX with a value in CX; the answer
// is AX.
inline Answer call_on_handle(std::uint16_t ax, std::uint16_t handle, std::uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = handle;
  r.dx = dx;
  return call(r);
}

inline Answer call_on_name(std::uint16_t ax, const char* name, std::uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.cx = cx;
  r.dx = offset_of(name);
  return call(r);
}

// DOS error codes the programs tell apart.
inline constexpr std::uint16_t ERROR_FILE_NOT_FOUND = 0x02;
inline constexpr std::uint16_t ERROR_FILE_EXISTS = 0x50;

// File attributes.
inline constexpr std::uint16_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint16_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint16_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint16_t ATTR_VOLUME = 0x08;
inline constexpr std::uint16_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint16_t ATTR_ARCHIVE = 0x20;

// IOCTL device information: the handle is a character device; with it,
// the device is NUL.
inline constexpr std::uint16_t DEVICE_BIT = 0x80;
inline constexpr std::uint16_t NULL_DEVICE_BIT = 0x04;

// The largest transfer one DOS read or write is asked for.
inline constexpr std::size_t IO_PIECE_MAX = 0xFE00;

// AH=3Dh, AL=0: opens `name` (ASCIIZ) for reading; the value is the handle.
inline Answer open_for_reading(const char* name) { return call_on_name(ah(0x3D), name); }

// AX=3D01h: opens `name` (ASCIIZ) for writing, its content kept; the value
// is the handle.
inline Answer open_for_writing(const char* name) {
  return call_on_name(static_cast<std::uint16_t>(ah(0x3D) | 1), name);
}

// AH=5Bh: creates `name` with `attributes`, failing with ERROR_FILE_EXISTS
// where anything has that name; the value is the handle.
inline Answer create_new_file(const char* name, std::uint16_t attributes) {
  return call_on_name(ah(0x5B), name, attributes);
}

// AH=3Eh.
inline bool close_handle(std::uint16_t handle) { return call_on_handle(ah(0x3E), handle).ok; }

// AH=3Fh and AH=40h: the same registers, one way or the other.
inline Answer transfer(unsigned function, std::uint16_t handle, const void* buf, std::size_t n) {
  Regs r;
  r.ax = ah(function);
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(n);
  r.dx = offset_of(buf);
  return call(r);
}

// AH=3Fh: reads up to `n` (at most IO_PIECE_MAX) bytes; the value is the
// count read, 0 at the end of the file.
inline Answer read_handle(std::uint16_t handle, void* buf, std::size_t n) {
  return transfer(0x3F, handle, buf, n);
}

// AH=40h: writes `n` (at most IO_PIECE_MAX) bytes; the value is the count
// written, fewer than asked on a full disk, which is no error to DOS.  A
// write of no bytes would truncate the file at its position.
inline Answer write_handle(std::uint16_t handle, const void* buf, std::size_t n) {
  return transfer(0x40, handle, buf, n);
}

// AH=68h: writes DOS's buffers of the file out to the disk.
inline bool commit_handle(std::uint16_t handle) { return call_on_handle(ah(0x68), handle).ok; }

// AH=42h: moves the file position to `offset` from `origin`; `position`
// gets the new one.
inline constexpr std::uint8_t SEEK_FROM_START = 0;
inline constexpr std::uint8_t SEEK_FROM_CURRENT = 1;
inline constexpr std::uint8_t SEEK_FROM_END = 2;
inline bool seek_handle(std::uint16_t handle, std::uint8_t origin, std::uint32_t offset,
                        std::uint32_t& position) {
  Regs r;
  r.ax = static_cast<std::uint16_t>(ah(0x42) | origin);
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  if (!int21(r)) return false;
  position = (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
  return true;
}

// AX=4400h: the device information word of `handle`.
inline Answer device_info(std::uint16_t handle) {
  Regs r;
  r.ax = 0x4400;
  r.bx = handle;
  const bool ok = int21(r);
  return {ok, ok ? r.dx : r.ax};
}

// AX=4401h: sets the device information word of `handle` (its high byte
// must be 0); bit RAW_DEVICE_BIT reads a device in binary, without Ctrl-Z
// ending its input nor line editing.
inline constexpr std::uint16_t RAW_DEVICE_BIT = 0x20;
inline bool set_device_info(std::uint16_t handle, std::uint16_t info) {
  return call_on_handle(0x4401, handle, static_cast<std::uint16_t>(info & 0xFF)).ok;
}

// AH=45h: a second handle to what `handle` is open on.
inline Answer duplicate_handle(std::uint16_t handle) { return call_on_handle(ah(0x45), handle); }

// AX=4300h: the attributes of `name`.
inline Answer get_attributes(const char* name) {
  Regs r;
  r.ax = 0x4300;
  r.dx = offset_of(name);
  const bool ok = int21(r);
  return {ok, ok ? r.cx : r.ax};
}

// AH=41h: the value is the error code on failure.
inline Answer delete_file(const char* name) { return call_on_name(ah(0x41), name); }

// AH=60h: the full name DOS gives `name` (drive, path from the root, upper
// case) into the 128 bytes at `out`.
inline bool full_name(const char* name, char* out) {
  Regs r;
  r.ax = ah(0x60);
  r.si = offset_of(name);
  r.di = offset_of(out);
  return int21(r);
}

// AH=56h: never onto an existing name.
inline bool rename_file(const char* from, const char* to) {
  Regs r;
  r.ax = ah(0x56);
  r.dx = offset_of(from);
  r.di = offset_of(to);
  return int21(r);
}

// AH=2Ch: the time of day, CH:CL = hours:minutes, DH:DL = seconds:1/100 s.
struct TimeOfDay {
  std::uint16_t cx;
  std::uint16_t dx;
};
inline TimeOfDay time_of_day() {
  Regs r;
  r.ax = ah(0x2C);
  int21(r);
  return {r.cx, r.dx};
}

// AH=25h: points interrupt `vector` at `entry`, an entry point in the
// program's code, which DOS takes in DS:DX: DS is the code's segment for
// the call, as the code may have a segment of its own (two_segments.ld).
// DOS puts the Ctrl-C and critical-error vectors back from the PSP when the
// program ends.
inline void set_interrupt_vector(std::uint8_t vector, void (*entry)()) {
  std::uint16_t ax = static_cast<std::uint16_t>(ah(0x25) | vector);
  const auto dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(entry));
  __asm__ volatile(
      "pushw %%ds\n\t"
      "pushw %%cs\n\t"
      "popw %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax)
      : "d"(dx)
      : "memory");
}

// AH=4Ch: ends the program with `status` (the batch file's ERRORLEVEL).
[[noreturn]] inline void exit_to_dos(int status) {
  Regs r;
  r.ax = static_cast<std::uint16_t>(ah(0x4C) | (static_cast<unsigned>(status) & 0xFFu));
  int21(r);
  __builtin_unreachable();
}

}  // namespace braxel::dos
