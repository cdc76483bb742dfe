#include "frame/block_crc.h"

#include <array>
#include <atomic>

#include "frame/block_crc_kernels.h"

namespace braxel {
namespace crc_detail {
namespace {

constexpr std::size_t SLICES = 16;
using SliceTables = std::array<std::array<std::uint16_t, 256>, SLICES>;

// TABLES[k][b] is the register after byte b and then k zero bytes, starting
// from 0.  The CRC is linear, so the register after 16 bytes is the XOR of
// each byte's entry at its distance from the end, with the old register
// folded into the first two bytes.
constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (unsigned b = 0; b < 256; ++b) t[0][b] = block_crc_step(0, b);
  for (std::size_t k = 1; k < SLICES; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr SliceTables TABLES = make_slice_tables();

constexpr std::uint16_t byte_step(std::uint16_t reg, std::uint8_t byte) noexcept {
  return static_cast<std::uint16_t>((reg << 8) ^ TABLES[0][(reg >> 8) ^ byte]);
}

}  // namespace

std::uint16_t update_bitwise(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  for (std::size_t i = 0; i < len; ++i) reg = block_crc_step(reg, data[i]);
  return reg;
}

std::uint16_t update_slice(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  // Only the first two lookups wait for the register; the other fourteen
  // and most of the XOR tree proceed in parallel.
  while (len >= SLICES) {
    const auto* p = data;
    const unsigned r = reg;
    const unsigned x0 = TABLES[15][p[0] ^ (r >> 8)] ^ TABLES[14][p[1] ^ (r & 0xFFu)];
    const unsigned x1 = TABLES[13][p[2]] ^ TABLES[12][p[3]] ^ TABLES[11][p[4]] ^ TABLES[10][p[5]];
    const unsigned x2 = TABLES[9][p[6]] ^ TABLES[8][p[7]] ^ TABLES[7][p[8]] ^ TABLES[6][p[9]];
    const unsigned x3 = TABLES[5][p[10]] ^ TABLES[4][p[11]] ^ TABLES[3][p[12]] ^ TABLES[2][p[13]];
    const unsigned x4 = TABLES[1][p[14]] ^ TABLES[0][p[15]];
    reg = static_cast<std::uint16_t>(x0 ^ x1 ^ x2 ^ x3 ^ x4);
    data += SLICES;
    len -= SLICES;
  }
  for (std::size_t i = 0; i < len; ++i) reg = byte_step(reg, data[i]);
  return reg;
}

}  // namespace crc_detail

namespace {

using UpdateFn = std::uint16_t (*)(std::uint16_t, const std::uint8_t*, std::size_t) noexcept;

UpdateFn kernel_fn(CrcKernel kernel) noexcept {
  switch (kernel) {
    case CrcKernel::bitwise: return crc_detail::update_bitwise;
    case CrcKernel::slice: return crc_detail::update_slice;
    case CrcKernel::clmul:
#if defined(BRAXEL_HAVE_CLMUL)
      return crc_detail::update_clmul;
#else
      break;
#endif
  }
  return crc_detail::update_slice;
}

CrcKernel best_kernel() noexcept {
  return crc_kernel_available(CrcKernel::clmul) ? CrcKernel::clmul : CrcKernel::slice;
}

std::uint16_t resolve_and_update(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;

// Starts at a trampoline that asks the processor once and then points
// straight at the chosen kernel, so later calls cost one indirect call.
std::atomic<UpdateFn> g_update{resolve_and_update};

std::uint16_t resolve_and_update(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  const UpdateFn fn = kernel_fn(best_kernel());
  g_update.store(fn, std::memory_order_relaxed);
  return fn(reg, data, len);
}

}  // namespace

std::uint16_t block_crc_update(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  return g_update.load(std::memory_order_relaxed)(reg, data, len);
}

const char* crc_kernel_name(CrcKernel kernel) noexcept {
  switch (kernel) {
    case CrcKernel::bitwise: return "bitwise";
    case CrcKernel::slice: return "slice";
    case CrcKernel::clmul: return "clmul";
  }
  return "unknown";
}

bool crc_kernel_available(CrcKernel kernel) noexcept {
  switch (kernel) {
    case CrcKernel::bitwise:
    case CrcKernel::slice: return true;
    case CrcKernel::clmul:
#if defined(BRAXEL_HAVE_CLMUL)
      return crc_detail::clmul_supported();
#else
      return false;
#endif
  }
  return false;
}

std::uint16_t crc_update_with(CrcKernel kernel, std::uint16_t reg, const std::uint8_t* data,
                              std::size_t len) noexcept {
  if (!crc_kernel_available(kernel)) kernel = CrcKernel::slice;
  return kernel_fn(kernel)(reg, data, len);
}

CrcKernel crc_kernel_in_use() noexcept { return best_kernel(); }

}  // namespace braxel
