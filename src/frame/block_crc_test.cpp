#include "frame/block_crc.h"
#include "frame/block_crc_kernels.h"
#include "test_support.h"

#include <gtest/gtest.h>

#if defined(__linux__) && (defined(__aarch64__) || defined(__arm__))
#include <sys/auxv.h>
#endif
#if defined(__linux__) && defined(__arm__)
#include <asm/hwcap.h>
#endif

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace braxel {
namespace {

using test::random_bytes;

std::uint16_t reference_crc(const std::vector<std::uint8_t>& data, std::uint16_t reg = CRC_INIT) {
  for (const std::uint8_t b : data) reg = block_crc_step(reg, b);
  return reg;
}

std::vector<std::uint8_t> block_of(const std::string& text, std::size_t len) {
  std::vector<std::uint8_t> block(text.begin(), text.end());
  block.resize(len, 0);
  return block;
}

struct KnownCrc {
  const char* what;
  std::vector<std::uint8_t> data;
  std::uint16_t crc;
};

std::vector<KnownCrc> known_crcs() {
  return {
      {"check string", block_of("123456789", 9), 0x29B1},
      {"empty input's block", block_of("", 512), 0x1634},
      {"abc padded to a block", block_of("abc", 512), 0x867A},
      {"nothing at all", {}, CRC_INIT},
  };
}

// The definition itself, which every way below is held against.
TEST(BlockCrc, StepGivesKnownAnswers) {
  for (const KnownCrc& k : known_crcs()) EXPECT_EQ(reference_crc(k.data), k.crc) << k.what;
}

// Every way of running the CRC over a buffer: the public entry, which picks a
// kernel itself, and each kernel forced in turn, so that every path this
// processor supports is exercised whatever the dispatcher prefers.
struct Way {
  const char* name;
  bool dispatched;
  CrcKernel kernel;
};

void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

std::vector<Way> all_ways() {
  std::vector<Way> ways = {{"dispatched", true, CrcKernel::bitwise}};
  for (const CrcKernel k : ALL_CRC_KERNELS) ways.push_back({crc_kernel_name(k), false, k});
  return ways;
}

class BlockCrcWay : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    const Way& way = GetParam();
    if (!way.dispatched && !crc_kernel_available(way.kernel))
      GTEST_SKIP() << "kernel " << way.name << " is not available on this build or processor";
  }
  std::uint16_t update(std::uint16_t reg, const std::uint8_t* data, std::size_t len) const {
    const Way& way = GetParam();
    return way.dispatched ? block_crc_update(reg, data, len) : crc_kernel_function(way.kernel)(reg, data, len);
  }
};

INSTANTIATE_TEST_SUITE_P(All, BlockCrcWay, ::testing::ValuesIn(all_ways()),
                         [](const ::testing::TestParamInfo<Way>& p) { return std::string(p.param.name); });

// Known answers, fed one-shot, split at every point, and byte by byte.
TEST_P(BlockCrcWay, KnownAnswers) {
  for (const KnownCrc& k : known_crcs()) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(update(CRC_INIT, k.data.data(), k.data.size()), k.crc);
    for (std::size_t split = 0; split <= k.data.size(); ++split) {
      const std::uint16_t head = update(CRC_INIT, k.data.data(), split);
      ASSERT_EQ(update(head, k.data.data() + split, k.data.size() - split), k.crc)
          << "split at " << split;
    }
    std::uint16_t reg = CRC_INIT;
    for (const std::uint8_t b : k.data) reg = update(reg, &b, 1);
    EXPECT_EQ(reg, k.crc);
  }
}

// Random data and start registers: every length up to a few blocks (the
// wide kernels switch strategy at 16, 64 and every multiple of 16), then
// random lengths up to 4096.  The data always ends against a guard page, so
// its start takes every alignment as the length varies.
TEST_P(BlockCrcWay, MatchesStepOnRandomData) {
  const std::vector<std::uint8_t> buffer = random_bytes(4096, 2024);
  std::mt19937 rng(2024);
  test::GuardedBuffer guarded(buffer.size());
  std::vector<std::size_t> lengths;
  for (std::size_t len = 0; len <= 1100; ++len) lengths.push_back(len);
  for (int i = 0; i < 300; ++i) lengths.push_back(rng() % 4097);
  for (const std::size_t len : lengths) {
    const std::vector<std::uint8_t> data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(len));
    const auto start = static_cast<std::uint16_t>(rng());
    ASSERT_EQ(update(start, guarded.place(data.data(), len), len), reference_crc(data, start))
        << "length " << len << " start " << start;
  }
}

// Random full blocks, with an extreme start register or a random one, split
// at every point: what a frame sees when its block arrives in pieces.
TEST_P(BlockCrcWay, RandomBlocksSplitAnywhere) {
  std::mt19937 rng(31);
  for (int round = 0; round < 8; ++round) {
    const std::vector<std::uint8_t> block =
        round == 0 ? std::vector<std::uint8_t>(512, 0xFF) : random_bytes(512, 31u + static_cast<unsigned>(round));
    const std::uint16_t start = round < 2 ? 0 : round < 4 ? 0xFFFF : static_cast<std::uint16_t>(rng());
    const std::uint16_t want = reference_crc(block, start);
    ASSERT_EQ(update(start, block.data(), block.size()), want);
    for (std::size_t split = 0; split <= block.size(); ++split) {
      const std::uint16_t head = update(start, block.data(), split);
      ASSERT_EQ(update(head, block.data() + split, block.size() - split), want)
          << "round " << round << " split at " << split;
    }
  }
}

TEST(BlockCrc, DispatchPicksFastestAvailableKernel) {
  for (const CrcKernel k : ALL_CRC_KERNELS)
    std::printf("[ NOTE     ] kernel %s: %s\n", crc_kernel_name(k),
                crc_kernel_available(k) ? "available" : "not available here, its tests are skipped");
  std::printf("[ NOTE     ] block_crc_update uses %s\n", crc_kernel_name(crc_kernel_in_use()));
  // Either carry-less kernel beats the tables (no build holds both).
  const CrcKernel want = crc_kernel_available(CrcKernel::clmul)   ? CrcKernel::clmul
                         : crc_kernel_available(CrcKernel::pmull) ? CrcKernel::pmull
                                                                  : CrcKernel::slice;
  EXPECT_EQ(crc_kernel_in_use(), want);
}

// Asked of the processor here, independently of the kernels' own checks: a
// program for a processor family that can multiply carry-less must hold that
// kernel and offer it, or a build mistake would quietly leave the tables.
TEST(BlockCrc, CarryLessKernelPresentWhereProcessorHasIt) {
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  const CrcKernel kernel = CrcKernel::clmul;
#elif defined(__linux__) && defined(__aarch64__)
  const bool has = (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
  const CrcKernel kernel = CrcKernel::pmull;
#elif defined(__linux__) && defined(__arm__)
  const bool has = (getauxval(AT_HWCAP2) & HWCAP2_PMULL) != 0;
  const CrcKernel kernel = CrcKernel::pmull;
#else
  const bool has = false;
  const CrcKernel kernel = CrcKernel::slice;
  GTEST_SKIP() << "no carry-less kernel for this processor family";
#endif
  std::printf("[ NOTE     ] processor %s carry-less multiply for kernel %s\n", has ? "has" : "lacks",
              crc_kernel_name(kernel));
  EXPECT_EQ(crc_kernel_available(kernel), has);
}

// A block followed by its own CRC, high byte first, leaves a zero register:
// the property the receiver's check rests on.
TEST(BlockCrc, BlockFollowedByItsCrcGivesZero) {
  std::vector<std::uint8_t> block = random_bytes(510, 7);
  const std::uint16_t crc = reference_crc(block);
  block.push_back(static_cast<std::uint8_t>(crc >> 8));
  block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  EXPECT_EQ(reference_crc(block), 0);
}

}  // namespace
}  // namespace braxel
