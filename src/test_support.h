#pragma once

// What the unit tests, the benchmarks and the fuzz targets share: seeded
// random bytes, an in-memory input and output for the frame code, and memory
// that ends at a page which may not be touched.  Only test and measuring
// programs include this; the tool never does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "frame/byte_io.h"

// The test doubles' own branches teach a fuzzer nothing about the code under
// test, and instrumenting them would cost much of each run.
#if defined(__clang__)
#define BRAXEL_NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define BRAXEL_NOT_COVERED
#endif

namespace braxel::test {

// No limit: a read size, failure offset or capacity that is never reached.
inline constexpr std::size_t NO_LIMIT = ~std::size_t{0};

// `n` bytes from a generator seeded with `seed`: the same bytes on every run
// and every platform.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// An input held in memory.  It hands out reads of the sizes in `schedule`
// (cycled; empty: as much as asked), fails every read at or past `fail_at`,
// and may hold more or fewer bytes than the length its reader is told.  With
// `scatter` it fills several spans per call, stopping anywhere, even inside a
// span, as readv() does; without, it reads into the first span only.
//
// It also watches how it is used: the first read after the end or an error,
// of zero bytes, or past `length` (the length its reader was told) is named
// in `misuse`, which a test checks once the run is over.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::vector<std::size_t> schedule;
  std::size_t fail_at = NO_LIMIT;
  bool scatter = false;
  std::uint64_t length = LENGTH_UNKNOWN;
  std::size_t consumed = 0;
  const char* misuse = nullptr;

  BRAXEL_NOT_COVERED std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    const Span one{buf, n};
    return take(&one, 1, n);
  }

  BRAXEL_NOT_COVERED std::ptrdiff_t read_scattered(const Span* spans, std::size_t count) override {
    if (!scatter) return ByteSource::read_scattered(spans, count);
    std::size_t room = 0;
    for (std::size_t i = 0; i < count; ++i) room += spans[i].size;
    return take(spans, count, room);
  }

 private:
  BRAXEL_NOT_COVERED void note(bool wrong, const char* what) {
    if (wrong && misuse == nullptr) misuse = what;
  }

  BRAXEL_NOT_COVERED std::ptrdiff_t take(const Span* spans, std::size_t count, std::size_t n) {
    note(finished_, "read after the end or an error");
    note(n == 0, "read of zero bytes, which looks like the end");
    if (consumed >= fail_at) {
      finished_ = true;
      return -1;
    }
    if (!schedule.empty()) n = std::min(n, schedule[turn_++ % schedule.size()]);
    n = std::min({n, data_.size() - consumed, fail_at - consumed});
    if (n == 0) finished_ = true;
    std::size_t given = 0;
    for (std::size_t i = 0; i < count && given < n; ++i) {
      const std::size_t part = std::min(spans[i].size, n - given);
      if (part != 0) std::memcpy(spans[i].data, data_.data() + consumed + given, part);
      given += part;
    }
    consumed += n;
    note(length != LENGTH_UNKNOWN && consumed > length, "read past the length it was told");
    return static_cast<std::ptrdiff_t>(n);
  }

  std::vector<std::uint8_t> data_;
  std::size_t turn_ = 0;
  bool finished_ = false;
};

// An output held in memory that refuses a write which would take it past
// `capacity`.  A write after a refusal is named in `misuse`: the writer must
// stop at the first.
class MemorySink final : public ByteSink {
 public:
  std::vector<std::uint8_t> bytes;
  std::size_t capacity = NO_LIMIT;
  bool refused = false;
  const char* misuse = nullptr;

  BRAXEL_NOT_COVERED bool write(const std::uint8_t* buf, std::size_t n) override {
    if (refused && misuse == nullptr) misuse = "write after a refused one";
    if (n > capacity - bytes.size()) {
      refused = true;
      return false;
    }
    bytes.insert(bytes.end(), buf, buf + n);
    return true;
  }
  std::string text() const { return {bytes.begin(), bytes.end()}; }
};

// Memory whose last usable byte is followed by a page that may not be
// touched, so code that reads even one byte past the end of its data crashes
// in every build, not only under the sanitizer.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t capacity) {
    page_ = page_size();
    usable_ = (capacity + page_ - 1) / page_ * page_;
    base_ = map(usable_ + page_);
    if (base_ == nullptr || !forbid(base_ + usable_, page_)) std::abort();
  }
  ~GuardedBuffer() { unmap(base_, usable_ + page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies `len` bytes (at most the capacity) so that they end exactly where
  // the guard page begins.
  const std::uint8_t* place(const std::uint8_t* data, std::size_t len) {
    std::uint8_t* at = base_ + usable_ - len;
    if (len != 0) std::memcpy(at, data, len);
    return at;
  }

 private:
#if defined(_WIN32)
  static std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  static std::uint8_t* map(std::size_t size) {
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  static bool forbid(std::uint8_t* at, std::size_t size) {
    DWORD old_protect;
    return VirtualProtect(at, size, PAGE_NOACCESS, &old_protect) != 0;
  }
  static void unmap(std::uint8_t* at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }
#else
  static std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  static std::uint8_t* map(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  static bool forbid(std::uint8_t* at, std::size_t size) { return mprotect(at, size, PROT_NONE) == 0; }
  static void unmap(std::uint8_t* at, std::size_t size) { munmap(at, size); }
#endif

  std::size_t page_ = 0;
  std::size_t usable_ = 0;
  std::uint8_t* base_ = nullptr;
};

}  // namespace braxel::test
