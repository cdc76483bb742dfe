// Turns a send.dat into a capture for bench/braxchk.sh and bench/memory.sh:
// the bits scrambled with 1 + x^12 + x^17 (out[n] = in[n] ^ out[n-12] ^
// out[n-17]) and moved `shift` bits off the byte grid, packed most
// significant bit first.  With a line error rate, each line bit is then
// flipped with that chance, and the scrambler starts from a register drawn
// from `seed`, as a pass that begins wherever the last one left it: one
// seed a pass.
//   braxel_line_code SHIFT [BER SEED] < send.dat > capture.bin
// Written bit by bit on purpose: it only makes the input, once.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fputs("usage: braxel_line_code SHIFT [BER SEED] < send.dat > capture.bin\n", stderr);
    return 2;
  }
  const long shift = std::strtol(argv[1], nullptr, 10);
  const double ber = argc == 4 ? std::strtod(argv[2], nullptr) : 0.0;
  std::mt19937_64 random(argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0);
  // The gap to the next line error, drawn geometrically: one draw an error,
  // not one a bit.
  std::geometric_distribution<std::uint64_t> gap(ber > 0 ? ber : 0.5);
  std::uint64_t until_error = ber > 0 ? gap(random) : UINT64_MAX;
  std::vector<unsigned char> in(1 << 20), out;
  out.reserve(in.size() + 1);
  std::uint32_t reg = argc == 4 ? static_cast<std::uint32_t>(random() & 0x1FFFFu) : 0;  // the last 17 line bits, the newest lowest
  unsigned acc = 0;
  int have = 0;
  const auto put = [&](unsigned bit) {
    if (until_error-- == 0) {
      bit ^= 1u;
      until_error = gap(random);
    }
    acc = acc << 1 | bit;
    if (++have == 8) {
      out.push_back(static_cast<unsigned char>(acc));
      acc = 0;
      have = 0;
    }
  };
  for (long i = 0; i < shift; ++i) put(static_cast<unsigned>(i & 1));
  std::size_t got;
  while ((got = std::fread(in.data(), 1, in.size(), stdin)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      for (int b = 7; b >= 0; --b) {
        const unsigned bit = (in[i] >> b & 1u) ^ (reg >> 11 & 1u) ^ (reg >> 16 & 1u);
        reg = (reg << 1 | bit) & 0x1FFFFu;
        put(bit);
      }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
    out.clear();
  }
  while (have != 0) put(0);
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
