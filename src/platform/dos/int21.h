#pragma once
// The DOS system call (int 21h) for the real-mode build.  Everything lives
// in one 64 KiB segment with CS = DS = ES = SS, so a near pointer's value is
// its offset in that segment and DS:DX or ES:DI take it as it is.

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

// Ends the program with `status` (the batch file's ERRORLEVEL).
[[noreturn]] inline void exit_to_dos(int status) {
  Regs r;
  r.ax = static_cast<std::uint16_t>(ah(0x4C) | (static_cast<unsigned>(status) & 0xFFu));
  int21(r);
  __builtin_unreachable();
}

// Ends the run at once, removing an unfinished send.dat first: for the
// runtime's own failures (memory exhausted, a container misused), which the
// exception-free build cannot report any other way.  In the platform unit.
[[noreturn]] void abandon_run(int status);

}  // namespace braxel::dos
