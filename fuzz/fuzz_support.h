#pragma once
// What the fuzz targets share: a check that traps, so that libFuzzer reports
// the input that failed it, and the choices a target takes from the end of
// its input.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace braxel::fuzz {

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      __builtin_trap();                                                  \
    }                                                                    \
  } while (0)

// Takes choices from the end of the fuzzer's input, so that mutating the
// payload at the front does not reshuffle them.  Past the end, every choice
// is zero.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() {
    if (size_ == 0) return 0;
    return data_[--size_];
  }
  std::uint64_t bits(unsigned count) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < count; i += 8) v = (v << 8) | byte();
    return count >= 64 ? v : v & ((std::uint64_t{1} << count) - 1);
  }
  // A value in [0, limit], limit included.
  std::uint64_t upto(std::uint64_t limit) {
    const std::uint64_t v = bits(64);
    return limit == ~std::uint64_t{0} ? v : v % (limit + 1);
  }
  const std::uint8_t* rest() const { return data_; }
  std::size_t rest_size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace braxel::fuzz
