#pragma once
// Frame sinks for the scanner's tests and measuring programs: one that
// counts what it is given, one that keeps all of it.  Only test and
// measuring programs include this.

#include <vector>

#include "frame/frame_scanner.h"

namespace braxel::test {

class CountingSink final : public FrameSink {
 public:
  void frame(const ScannedFrame& f) override {
    ++frames;
    good += f.good ? 1 : 0;
  }
  unsigned long long frames = 0, good = 0;
};

class CollectingSink final : public FrameSink {
 public:
  std::vector<ScannedFrame> frames;
  void frame(const ScannedFrame& f) override { frames.push_back(f); }
};

}  // namespace braxel::test
