// Microbenchmarks: each block CRC kernel on 512-byte blocks, the frame
// writer end to end in memory (no file system, no console), and the frame
// scanner on captures of three kinds, each beside the writer framing the
// same input in the same run, so that the ratio shows: a clean send.dat,
// random bytes with no frame, and a scrambled send.dat 3 bits off the byte
// grid.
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
#include "frame/frame_scanner.h"
#include "frame/frame_writer.h"
#include "frame/test_sinks.h"
#include "frame/sync_search.h"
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

// --- The scanner ------------------------------------------------------------------

constexpr std::size_t SCAN_INPUT = std::size_t{64} << 20;  // bytes of input behind each capture

// What the writer makes of `input`: a whole send.dat in memory.
std::vector<std::uint8_t> send_dat(const std::vector<std::uint8_t>& input) {
  test::MemorySource in(input);
  test::MemorySink out;
  DiscardSink console;
  write_frames(in, out, input.size(), console);
  return std::move(out.bytes);
}

// The capture a G3RUH modem puts on the line for `data`, 3 bits late:
// out[n] = in[n] ^ out[n-12] ^ out[n-17], packed most significant bit first.
std::vector<std::uint8_t> scrambled_3_bits_off(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(data.size() + 1);
  std::uint32_t state = 0x1ACE5;
  std::size_t n = 0;
  auto put = [&](unsigned in) {
    const unsigned bit = (in ^ (state >> 11) ^ (state >> 16)) & 1u;
    state = ((state << 1) | bit) & 0x1FFFFu;
    if (bit) out[n / 8] = static_cast<std::uint8_t>(out[n / 8] | (0x80u >> (n % 8)));
    ++n;
  };
  for (int k = 0; k < 3; ++k) put(static_cast<unsigned>(k & 1));
  for (const std::uint8_t b : data)
    for (int k = 7; k >= 0; --k) put((b >> k) & 1u);
  out.resize(n / 8);
  return out;
}

using test::CountingSink;

enum class Capture { send_dat, random, scrambled };

const std::vector<std::uint8_t>& capture(Capture kind) {
  static const auto input = random_bytes(SCAN_INPUT, 42);
  static const auto clean = send_dat(input);
  static const auto scrambled = scrambled_3_bits_off(clean);
  switch (kind) {
    case Capture::send_dat: return clean;
    case Capture::random: return input;
    case Capture::scrambled: return scrambled;
  }
  return input;
}

// The scanner over the whole capture in 128 KiB pieces, as braxchk reads.
void bm_scan(benchmark::State& state, Capture kind) {
  const auto& bytes = capture(kind);
  ScanOptions options;
  options.coding.descramble = kind == Capture::scrambled;
  const std::size_t expected = kind == Capture::random ? 0 : SCAN_INPUT / BLOCK_LEN;
  for (auto _ : state) {
    FrameScanner scanner(options);
    CountingSink sink;
    for (std::size_t at = 0; at < bytes.size(); at += 128 << 10)
      scanner.feed(bytes.data() + at, std::min<std::size_t>(128 << 10, bytes.size() - at), sink);
    scanner.finish(sink);
    if (sink.good != expected || sink.frames != expected) state.SkipWithError("frames missed or extra");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The writer framing the input behind those captures, in the same run.
void bm_write_frames_beside(benchmark::State& state) {
  const auto& input = capture(Capture::random);
  for (auto _ : state) {
    RepeatingSource source(input);
    DiscardSink output, console;
    if (write_frames(source, output, input.size(), console) != FrameStatus::ok) state.SkipWithError("write_frames failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The sync search alone, for each kernel, over 1 MiB of random words.
void bm_sync_find(benchmark::State& state, SyncKernel kernel) {
  const auto bytes = random_bytes((1 << 20) + 8, 42);
  std::vector<std::uint64_t> words(bytes.size() / 8);
  std::memcpy(words.data(), bytes.data(), words.size() * 8);
  const SyncFindFn find = sync_kernel_function(kernel);
  const std::size_t n = words.size() - 1;
  for (auto _ : state) {
    std::uint64_t mask = 0;
    for (std::size_t from = 0; from < n;) from += find(words.data() + from, n - from, DEFAULT_MAX_SYNC_ERRORS, &mask) + 1;
    benchmark::DoNotOptimize(mask);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 8));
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
  for (const SyncKernel k : ALL_SYNC_KERNELS) {
    const std::string name = std::string("sync_find/") + sync_kernel_name(k);
    if (!sync_kernel_available(k)) {
      std::fprintf(stderr, "%s: not available on this build or processor, skipped\n", name.c_str());
      continue;
    }
    benchmark::RegisterBenchmark(name.c_str(), bm_sync_find, k);
  }
  // Each capture's scan right after the writer on the same input.
  const std::pair<const char*, Capture> scans[] = {{"scan/send_dat", Capture::send_dat},
                                                   {"scan/random", Capture::random},
                                                   {"scan/scrambled_3_bits_off", Capture::scrambled}};
  for (const auto& [name, kind] : scans) {
    benchmark::RegisterBenchmark("scan/write_frames_same_input", bm_write_frames_beside)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name, bm_scan, kind)->Unit(benchmark::kMillisecond);
  }
  std::fprintf(stderr, "block_crc_update uses %s\n", crc_kernel_name(crc_kernel_in_use()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
