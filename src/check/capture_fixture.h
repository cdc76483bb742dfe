#pragma once
// What the checking steps' unit tests share: captures made by braxel's own
// frame writer, damaged where a test says, in files of a directory that
// lives as long as the test.  Only tests include this.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frame/frame_format.h"
#include "frame/frame_writer.h"
#include "test_support.h"

namespace braxel::test {

using Bytes = std::vector<std::uint8_t>;

// The send.dat of `file`.
inline Bytes framed(const Bytes& file) {
  MemorySource input(file);
  MemorySink frames;
  MemorySink lines;
  if (write_frames(input, frames, file.size(), lines) != FrameStatus::ok) ADD_FAILURE() << "cannot frame";
  return frames.bytes;
}

// `frames` with one byte of frame `k`'s block flipped: the frame is bad.
inline Bytes damaged(Bytes frames, std::size_t k) {
  frames[k * FRAME_LEN + BLOCK_OFFSET + 10] ^= 0x01;
  return frames;
}

class CaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("braxel-check-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes `bytes` to the file `name` of the test's directory; its path.
  std::string put(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good());
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static Bytes get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace braxel::test
