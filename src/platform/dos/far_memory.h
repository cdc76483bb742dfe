#pragma once
// Conventional memory outside the program's segment: DOS's allocation
// calls (int 21h, 48h to 4Ah) and copies between the program's segment and
// another one.  The compiled code knows nothing but its own segment (its
// pointers are offsets in it, DS = ES = SS); other segments are reached
// only inside these functions, with FS or a briefly changed ES, which the
// compiled code never relies on.  A 386 has FS, and these programs need one.

#include <cstddef>
#include <cstdint>

#include "platform/dos/int21.h"

namespace braxel::dos {

// The program's memory block: the PSP's segment (CS, which the code shares
// with it) and its paragraphs: the PSP and the code, and the 64 KiB data
// segment after them where the code has a segment of its own
// (two_segments.ld), the one 64 KiB segment otherwise (braxel.ld).
extern "C" unsigned char braxel_program_paragraphs[];
inline std::uint16_t program_segment() {
  std::uint16_t cs;
  __asm__("movw %%cs, %0" : "=r"(cs));
  return cs;
}
inline std::uint16_t program_paragraphs() {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(braxel_program_paragraphs));
}

// AH=48h: a block of `paragraphs` × 16 bytes; the value is its segment, or
// on failure the DOS error code (8: not enough memory).
inline Answer allocate_paragraphs(std::uint16_t paragraphs) {
  Regs r;
  r.ax = ah(0x48);
  r.bx = paragraphs;
  return call(r);
}

// AH=49h: gives back the block at `segment` (passed in ES).
inline bool free_block(std::uint16_t segment) {
  bool carry;
  std::uint16_t ax = ah(0x49);
  __asm__ volatile(
      "movw %%es, %%dx\n\t"
      "movw %%si, %%es\n\t"
      "int $0x21\n\t"
      "movw %%dx, %%es"
      : "=@ccc"(carry), "+a"(ax)
      : "S"(segment)
      : "dx", "memory");
  return !carry;
}

// AH=4Ah: makes the block at `segment` `paragraphs` long.
inline bool resize_block(std::uint16_t segment, std::uint16_t paragraphs) {
  bool carry;
  std::uint16_t ax = ah(0x4A);
  std::uint16_t bx = paragraphs;
  __asm__ volatile(
      "movw %%es, %%dx\n\t"
      "movw %%si, %%es\n\t"
      "int $0x21\n\t"
      "movw %%dx, %%es"
      : "=@ccc"(carry), "+a"(ax), "+b"(bx)
      : "S"(segment)
      : "dx", "memory");
  return !carry;
}

// Copies `n` bytes from `src` in the program's segment to `segment`:`offset`
// (offset + n at most 64 KiB).
inline void copy_to_far(std::uint16_t segment, std::uint16_t offset, const void* src, std::size_t n) {
  std::uint32_t di = offset;
  __asm__ volatile(
      "movw %%es, %%dx\n\t"
      "movw %%ax, %%es\n\t"
      "addr32 rep movsb\n\t"
      "movw %%dx, %%es"
      : "+D"(di), "+S"(src), "+c"(n)
      : "a"(segment)
      : "dx", "memory");
}

// Copies `n` bytes from `segment`:`offset` to `dst` in the program's segment.
inline void copy_from_far(void* dst, std::uint16_t segment, std::uint16_t offset, std::size_t n) {
  std::uint32_t si = offset;
  __asm__ volatile(
      "movw %%ax, %%fs\n\t"
      "addr32 rep movsb %%fs:(%%esi), %%es:(%%edi)"
      : "+D"(dst), "+S"(si), "+c"(n)
      : "a"(segment)
      : "memory");
}

}  // namespace braxel::dos
