// Microbenchmarks: each block CRC kernel on 512-byte blocks, and the frame
// writer end to end in memory (no file system, no console).
//
//   build/bench/braxel_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/block_crc.h"
#include "frame/block_crc_kernels.h"
#include "frame/frame_writer.h"
#include "test_support.h"

namespace {

using namespace braxel;

using test::random_bytes;

// 64 KiB of distinct blocks: in cache, like the blocks the writer has just
// read into its frames, but not the same block over and over.  The length
// is 512 (one block, what the writer asks for) or longer, to show the
// kernel's speed without its fixed cost per call.
void bm_block_crc(benchmark::State& state, CrcKernel kernel) {
  const auto data = random_bytes(128 * BLOCK_LEN, 42);
  const auto len = static_cast<std::size_t>(state.range(0));
  const CrcUpdateFn update = crc_kernel_function(kernel);
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(update(CRC_INIT, data.data() + at, len));
    at += len;  // no division here: it would cost as much as a block
    if (at + len > data.size()) at = 0;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Hands out the same random megabyte over and over, in reads as large as
// asked for.
class RepeatingSource final : public ByteSource {
 public:
  explicit RepeatingSource(const std::vector<std::uint8_t>& data) : data_(data) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    n = std::min(n, data_.size() - at_);
    std::memcpy(buf, data_.data() + at_, n);
    at_ = (at_ + n) % data_.size();
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
};

class DiscardSink final : public ByteSink {
 public:
  bool write(const std::uint8_t* buf, std::size_t n) override {
    benchmark::DoNotOptimize(buf);
    bytes += n;
    return true;
  }
  std::size_t bytes = 0;
};

void bm_write_frames(benchmark::State& state) {
  const auto data = random_bytes(1 << 20, 42);
  const auto length = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    RepeatingSource input(data);
    DiscardSink output, console;
    if (write_frames(input, output, length, console) != FrameStatus::ok) state.SkipWithError("write_frames failed");
    benchmark::DoNotOptimize(output.bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  for (const CrcKernel k : ALL_CRC_KERNELS) {
    const std::string name = std::string("block_crc/") + crc_kernel_name(k);
    if (!crc_kernel_available(k)) {
      std::fprintf(stderr, "%s: not available on this build or processor, skipped\n", name.c_str());
      continue;
    }
    benchmark::RegisterBenchmark(name.c_str(), bm_block_crc, k)->Arg(512)->Arg(64 << 10);
  }
  benchmark::RegisterBenchmark("write_frames", bm_write_frames)->Arg(std::int64_t{64} << 20)->Unit(benchmark::kMillisecond);
  std::fprintf(stderr, "block_crc_update uses %s\n", crc_kernel_name(crc_kernel_in_use()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
