// The least C and C++ runtime a DOS program of the project needs in real
// mode, where no C library exists: the memory functions the compiler and the
// frame code call, a heap behind operator new, and the hooks an
// exception-free libstdc++ calls on misuse.  Nothing in it belongs to one
// program.  Start-up and the interrupt entry points are in start.S.

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/dos/heap.h"
#include "platform/platform.h"

// The free part of the segment, between .bss and the stack (the linker
// script's).
extern "C" unsigned char __heap_start[];
extern "C" unsigned char __heap_end[];

using braxel::platform::abandon_run;

namespace {

// What the run's lists give up as they grow, and each capture's scanner and
// numbering when the next capture is read, is taken again (heap.h).
braxel::dos::Heap g_heap;

// Status of a run the runtime itself has to end; the driver never gives it
// for anything but a failed close, so a script sees a failure either way.
constexpr int RUNTIME_FAILURE = 255;

std::new_handler g_new_handler;

void* allocate(std::size_t n) {
  if (!g_heap.ready()) g_heap.init(__heap_start, __heap_end);
  void* p = g_heap.allocate(n);
  if (p == nullptr) {
    // The handler says so and ends the run, and so does the runtime if
    // there is none: nothing is retried.
    if (g_new_handler != nullptr) g_new_handler();
    abandon_run(RUNTIME_FAILURE);
  }
  return p;
}

}  // namespace

// The memory functions work a byte at a time with the string instructions;
// addr32 makes them count in ECX and address through ESI and EDI, which the
// compiler keeps below 64 KiB like every other pointer.
extern "C" {

void* memcpy(void* dst, const void* src, std::size_t n) {
  void* d = dst;
  __asm__ volatile("cld\n\taddr32 rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int c, std::size_t n) {
  void* d = dst;
  __asm__ volatile("cld\n\taddr32 rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // Overlapping with the destination above: copy from the top down.
  d += n - 1;
  s += n - 1;
  __asm__ volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* s, int c, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
  return nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// A pure virtual function called during construction or destruction.
void __cxa_pure_virtual() { abandon_run(RUNTIME_FAILURE); }

}  // extern "C"

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { g_heap.release(p); }
void operator delete[](void* p) noexcept { g_heap.release(p); }
void operator delete(void* p, std::size_t) noexcept { g_heap.release(p); }
void operator delete[](void* p, std::size_t) noexcept { g_heap.release(p); }

// The handler the driver sets for a failed allocation (there is no C++
// runtime library here to keep it).
namespace std {
new_handler set_new_handler(new_handler handler) noexcept {
  const new_handler old = g_new_handler;
  g_new_handler = handler;
  return old;
}
new_handler get_new_handler() noexcept { return g_new_handler; }
}  // namespace std

// Without exceptions the standard containers call these when misused (a
// length beyond max_size(), for one); the run cannot go on.
namespace std {
[[noreturn]] void __throw_length_error(const char*) { abandon_run(RUNTIME_FAILURE); }
[[noreturn]] void __throw_logic_error(const char*) { abandon_run(RUNTIME_FAILURE); }
[[noreturn]] void __throw_bad_alloc() { abandon_run(RUNTIME_FAILURE); }
[[noreturn]] void __throw_bad_array_new_length() { abandon_run(RUNTIME_FAILURE); }
}  // namespace std

// The constructors of objects with static storage, run by start.S before
// main().  The linker script collects them between these two symbols.
extern "C" {
using Constructor = void (*)();
extern const Constructor __init_array_start[];
extern const Constructor __init_array_end[];

void braxel_dos_run_constructors() {
  for (const Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)();
}
}
