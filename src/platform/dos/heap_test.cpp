#include "platform/dos/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace braxel::dos {
namespace {

struct alignas(16) Arena {
  unsigned char bytes[4096];
};

TEST(DosHeap, MemoryGivenBackIsTakenAgain) {
  Arena arena;
  Heap heap;
  heap.init(arena.bytes, arena.bytes + sizeof arena.bytes);
  // Each block is more than half the heap: only one given back makes room.
  for (int i = 0; i < 100; ++i) {
    void* p = heap.allocate(2500);
    ASSERT_NE(p, nullptr) << "round " << i;
    heap.release(p);
  }
  // A list growing as a vector does, with a small object taken between
  // growths, ends up nearly as large as the heap.
  void* list = heap.allocate(64);
  std::size_t size = 64;
  std::vector<void*> small;
  for (;;) {
    void* grown = heap.allocate(size * 3 / 2);
    if (grown == nullptr) break;
    heap.release(list);
    list = grown;
    size = size * 3 / 2;
    small.push_back(heap.allocate(8));
  }
  EXPECT_GE(size, sizeof arena.bytes / 3);
}

// Three blocks that fill the heap, given back in each order: what they
// leave is one block again, the whole heap.
TEST(DosHeap, NeighboursGivenBackMerge) {
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {2, 0, 1}, {1, 0, 2}, {1, 2, 0}};
  for (const auto& order : orders) {
    Arena arena;
    Heap heap;
    heap.init(arena.bytes, arena.bytes + sizeof arena.bytes);
    void* block[3];
    for (void*& b : block) ASSERT_NE(b = heap.allocate(1300), nullptr);
    EXPECT_EQ(heap.allocate(1300), nullptr);
    for (const int k : order) heap.release(block[k]);
    void* whole = heap.allocate(sizeof arena.bytes - Heap::HEADER);
    EXPECT_EQ(whole, arena.bytes + Heap::HEADER) << order[0] << order[1] << order[2];
  }
}

// Random sizes taken and given back: no two blocks in use overlap, each
// keeps what was written to it, each is aligned and inside the heap.
TEST(DosHeap, BlocksInUseStayApartAndWhole) {
  Arena arena;
  Heap heap;
  heap.init(arena.bytes, arena.bytes + sizeof arena.bytes);
  struct Used {
    unsigned char* p;
    std::size_t n;
    unsigned char fill;
  };
  std::vector<Used> used;
  std::mt19937 rng(23);
  int taken = 0;
  for (int step = 0; step < 20000; ++step) {
    if (used.empty() || rng() % 2 == 0) {
      const std::size_t n = 1 + rng() % 300;
      auto* p = static_cast<unsigned char*>(heap.allocate(n));
      if (p == nullptr) continue;
      ++taken;
      ASSERT_EQ((p - arena.bytes) % Heap::HEADER, 0u);
      ASSERT_TRUE(p >= arena.bytes && p + n <= arena.bytes + sizeof arena.bytes);
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, n);
      used.push_back(Used{p, n, fill});
    } else {
      const std::size_t k = rng() % used.size();
      const Used u = used[k];
      for (std::size_t i = 0; i < u.n; ++i) ASSERT_EQ(u.p[i], u.fill) << "step " << step;
      heap.release(u.p);
      used[k] = used.back();
      used.pop_back();
    }
  }
  EXPECT_GT(taken, 5000);
  for (const Used& u : used) heap.release(u.p);
  EXPECT_EQ(heap.top_room(), sizeof arena.bytes);
}

TEST(DosHeap, NoRoomIsNull) {
  Arena arena;
  Heap heap;
  heap.init(arena.bytes, arena.bytes + sizeof arena.bytes);
  EXPECT_EQ(heap.allocate(sizeof arena.bytes), nullptr);  // no room for the header
  EXPECT_EQ(heap.allocate(~std::size_t{0} - 3), nullptr);
  EXPECT_NE(heap.allocate(0), nullptr);
}

}  // namespace
}  // namespace braxel::dos
