#include "frame/block_crc.h"

#include <atomic>

#include "frame/block_crc_kernels.h"
#include "frame/cpu_features.h"

namespace braxel {
namespace crc_detail {
namespace {

constexpr const SliceTables& TABLES = SLICE_TABLES;

constexpr std::uint16_t byte_step(std::uint16_t reg, std::uint8_t byte) noexcept {
  return static_cast<std::uint16_t>((static_cast<unsigned>(reg) << 8) ^ TABLES[0][(reg >> 8) ^ byte]);
}

}  // namespace

std::uint16_t update_bitwise(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  for (std::size_t i = 0; i < len; ++i) reg = block_crc_step(reg, data[i]);
  return reg;
}

std::uint16_t update_slice(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  while (len >= SLICES) {
    reg = slice_step16(reg, data);
    data += SLICES;
    len -= SLICES;
  }
  for (std::size_t i = 0; i < len; ++i) reg = byte_step(reg, data[i]);
  return reg;
}

}  // namespace crc_detail

namespace {

CrcUpdateFn kernel_fn(CrcKernel kernel) noexcept {
  switch (kernel) {
    case CrcKernel::bitwise: return crc_detail::update_bitwise;
    case CrcKernel::slice: return crc_detail::update_slice;
    case CrcKernel::clmul:
#if defined(BRAXEL_HAVE_CLMUL)
      return crc_detail::update_clmul;
#else
      break;
#endif
    case CrcKernel::pmull:
#if defined(BRAXEL_HAVE_PMULL)
      return crc_detail::update_pmull;
#else
      break;
#endif
  }
  return crc_detail::update_slice;
}

// A build may name its kernel (BRAXEL_CRC_KERNEL=slice, bitwise ...):
// one with no processor to ask, or one measured against the others.
// Otherwise at most one carry-less kernel is built in (one per processor
// family); where neither is there or the processor lacks it, the tables.
CrcKernel best_kernel() noexcept {
#if defined(BRAXEL_CRC_KERNEL)
  return CrcKernel::BRAXEL_CRC_KERNEL;
#else
  for (const CrcKernel k : {CrcKernel::clmul, CrcKernel::pmull})
    if (crc_kernel_available(k) && !cpu_feature_disabled(crc_kernel_name(k))) return k;
  return CrcKernel::slice;
#endif
}

std::uint16_t resolve_and_update(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;

// Starts at a trampoline that asks the processor once and then points
// straight at the chosen kernel, so later calls cost one indirect call.
std::atomic<CrcUpdateFn> g_update{resolve_and_update};

CrcUpdateFn resolve() noexcept {
  const CrcUpdateFn fn = kernel_fn(best_kernel());
  g_update.store(fn, std::memory_order_relaxed);
  return fn;
}

std::uint16_t resolve_and_update(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  return resolve()(reg, data, len);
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
    case CrcKernel::pmull: return "pmull";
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
    case CrcKernel::pmull:
#if defined(BRAXEL_HAVE_PMULL)
      return crc_detail::pmull_supported();
#else
      return false;
#endif
  }
  return false;
}

CrcUpdateFn crc_kernel_function(CrcKernel kernel) noexcept {
  return kernel_fn(crc_kernel_available(kernel) ? kernel : CrcKernel::slice);
}

CrcKernel crc_kernel_in_use() noexcept {
  CrcUpdateFn fn = g_update.load(std::memory_order_relaxed);
  if (fn == resolve_and_update) fn = resolve();
  for (const CrcKernel k : ALL_CRC_KERNELS)
    if (kernel_fn(k) == fn) return k;
  return CrcKernel::bitwise;  // not reached: only kernels' functions are installed
}

}  // namespace braxel
