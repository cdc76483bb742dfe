#include "check/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace braxel {
namespace {

// Record `i` of `size` bytes: bytes that differ between records and within one.
std::vector<std::uint8_t> pattern(std::size_t i, std::size_t size) {
  std::vector<std::uint8_t> r(size);
  // Both factors are odd, so modulo 256 a byte repeats only after 256 records or 256 positions; a
  // record read from a neighbour's place shows up.
  for (std::size_t k = 0; k < size; ++k) r[k] = static_cast<std::uint8_t>(i * 131 + k * 7 + 1);
  return r;
}

// The bytes a store keeps in memory set for a test, and set back after it.
class ResidentBytes {
 public:
  explicit ResidentBytes(std::size_t bytes) : before_(RecordStore::resident_bytes()) {
    RecordStore::set_resident_bytes(bytes);
  }
  ~ResidentBytes() { RecordStore::set_resident_bytes(before_); }

 private:
  std::size_t before_;
};

// Sizes that split 8 KiB evenly and not, one byte, and a block with its
// header; in memory, and gone to a scratch file past 4 KiB (pages of 256
// bytes, 16 of them in memory: most reads find their page gone).
TEST(RecordStore, KeepsEachRecordWhereItWasPutAcrossGrowth) {
  for (const std::size_t resident : {RecordStore::resident_bytes(), std::size_t{4096}})
  for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{6}, std::size_t{14},
                                 std::size_t{560}}) {
    SCOPED_TRACE(testing::Message() << size << " bytes, " << resident << " in memory");
    const ResidentBytes limit(resident);
    RecordStore store(size);
    const std::size_t n = 70000 / size + 3;
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(store.append(pattern(i, size).data()));
    ASSERT_EQ(store.size(), n);
    EXPECT_EQ(store.in_memory(), n * size <= resident);
    EXPECT_EQ(store.record_size(), size);
    // Written over in place, every third one: its neighbours stay.
    for (std::size_t i = 0; i < n; i += 3) store.write(i, pattern(i + n, size).data());
    std::vector<std::uint8_t> got(size);
    for (std::size_t i = 0; i < n; ++i) {
      store.read(i, got.data());
      ASSERT_EQ(got, pattern(i % 3 == 0 ? i + n : i, size)) << "record " << i;
    }
  }
}

// In memory, and in a file (10 records of 4 bytes past 16 bytes in memory).
TEST(RecordStore, TruncateDropsTheTailAndAppendingGoesOnFromThere) {
  for (const std::size_t resident : {RecordStore::resident_bytes(), std::size_t{16}}) {
    SCOPED_TRACE(resident);
    const ResidentBytes limit(resident);
    RecordStore store(4);
    for (std::size_t i = 0; i < 10; ++i) store.append(pattern(i, 4).data());
    store.truncate(20);  // beyond the end: nothing changes
    EXPECT_EQ(store.size(), 10u);
    store.truncate(4);
    EXPECT_EQ(store.size(), 4u);
    store.append(pattern(99, 4).data());
    std::vector<std::uint8_t> got(4);
    store.read(3, got.data());
    EXPECT_EQ(got, pattern(3, 4));
    store.read(4, got.data());
    EXPECT_EQ(got, pattern(99, 4));
    // Emptied, it starts again in memory.
    store.truncate(0);
    EXPECT_TRUE(store.in_memory());
    store.append(pattern(7, 4).data());
    store.read(0, got.data());
    EXPECT_EQ(got, pattern(7, 4));
  }
}

TEST(RecordStore, TypedRecordsAndSeparateStores) {
  struct Pair {
    std::uint32_t a;
    std::uint16_t b;
  };
  Records<Pair> pairs;
  Records<std::uint16_t> crcs;
  EXPECT_TRUE(pairs.empty());
  // Filling both stores in turn would expose any memory shared between them.
  for (std::uint32_t i = 0; i < 5000; ++i) {
    ASSERT_TRUE(pairs.push_back({i * 3, static_cast<std::uint16_t>(i)}));
    ASSERT_TRUE(crcs.push_back(static_cast<std::uint16_t>(0xFFFF - i)));
  }
  pairs.set(4999, {7, 8});
  EXPECT_EQ(pairs.size(), 5000u);
  EXPECT_EQ(pairs[1234].a, 3702u);
  EXPECT_EQ(pairs[1234].b, 1234u);
  EXPECT_EQ(pairs[4999].a, 7u);
  EXPECT_EQ(crcs[0], 0xFFFF);
  EXPECT_EQ(crcs[4999], 0xFFFF - 4999);
  // Clearing one store must leave the other's count alone.
  crcs.clear();
  EXPECT_TRUE(crcs.empty());
  EXPECT_EQ(pairs.size(), 5000u);
}

// Empty, one, already in order, reversed, with repeats, and many: the
// order of `less`, every value kept.
TEST(RecordStore, SortStoredOrdersInPlace) {
  const std::vector<std::vector<int>> rows = {
      {}, {5}, {1, 2, 3, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {3, 1, 3, 0, 1, 3, 2, 0, 0, 1, 2, 3, 1}};
  for (const auto& row : rows) {
    Records<int> records;
    for (const int v : row) records.push_back(v);
    sort_stored(records, [](int a, int b) { return a < b; });
    std::vector<int> want = row;
    std::sort(want.begin(), want.end());
    std::vector<int> got;
    for (std::size_t i = 0; i < records.size(); ++i) got.push_back(records[i]);
    EXPECT_EQ(got, want);
  }
  // Long enough for the wide gaps: n / 9 is 2222, so the gap climbs 1, 4, 13 and on to 3280 before
  // shrinking. The rows above have at most 13 values and are sorted with gap 1 alone.
  Records<std::uint32_t> many;
  std::uint32_t x = 12345;
  // Unsigned arithmetic wraps, so the sequence is scattered yet the same on every run.
  for (int i = 0; i < 20000; ++i) many.push_back(x = x * 1103515245u + 12345u);
  sort_stored(many, [](std::uint32_t a, std::uint32_t b) { return a < b; });
  for (std::size_t i = 1; i < many.size(); ++i) ASSERT_LE(many[i - 1], many[i]) << i;
}

// The plain form's sort: one run in memory, and in a file runs of 8
// records merged 16 at a time, once (100 records) or twice (1,000, and an
// odd count): in order, every value kept, and the same for a list whose
// keys repeat (sorted by key and then by place, a total order).
TEST(RecordStore, SortListInRunsMergedInTheFile) {
  struct Keyed {
    std::uint32_t key, place;
  };
  const auto less = [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.place < b.place; };
  for (const std::size_t resident : {RecordStore::resident_bytes(), std::size_t{64}})
    for (const std::uint32_t n : {0u, 1u, 100u, 1000u, 1037u}) {
      SCOPED_TRACE(testing::Message() << n << " records, " << resident << " in memory");
      const ResidentBytes limit(resident);
      Records<Keyed> list;
      std::vector<Keyed> want;
      std::uint32_t x = n;
      for (std::uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const Keyed k{(x >> 16) % 97, i};
        list.push_back(k);
        want.push_back(k);
      }
      sort_list(list, less);
      std::sort(want.begin(), want.end(), less);
      ASSERT_EQ(list.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const Keyed got = list[i];
        ASSERT_TRUE(got.key == want[i].key && got.place == want[i].place) << "at " << i;
      }
    }
}

}  // namespace
}  // namespace braxel
