// The DOS form of the record store: records in blocks of conventional
// memory that DOS allocates beside the program's own 64 KiB segment
// (function 48h), each block a segment of its own, reached only here, by
// copies with a segment override.  A block holds whole records, so that a
// record never spans two; blocks are taken as records come and given back
// when the store goes (DOS gives back whatever is left at the end of the
// run).

#include <cstring>
#include <new>
#include <vector>

#include "check/record_store.h"
#include "platform/dos/far_memory.h"
#include "platform/platform.h"

namespace braxel {
namespace {

// 8 KiB a block: a store of a few records wastes little of the memory
// beyond the segment, and the table of blocks, in the segment's small heap,
// holds 2 bytes for each.  Conventional memory ends at 640 KiB on most
// machines, 736 KiB on some: no more blocks than that are ever counted.
constexpr std::uint16_t BLOCK_PARAGRAPHS = 0x200;
constexpr std::size_t BLOCK_BYTES = std::size_t{BLOCK_PARAGRAPHS} * 16;
constexpr std::size_t MAX_BLOCKS = 96;

// A block of memory from DOS; 0 when there is none.  The first refusal
// may only mean that DOS gave the program all its memory at the start (a
// loader that ignores the header's maximum): the program's own block is
// then cut to its segment and DOS asked again.
std::uint16_t take_block() {
  static bool shrunk = false;
  dos::Answer a = dos::allocate_paragraphs(BLOCK_PARAGRAPHS);
  if (!a && !shrunk) {
    shrunk = true;
    if (dos::resize_block(dos::program_segment(), dos::program_paragraphs()))
      a = dos::allocate_paragraphs(BLOCK_PARAGRAPHS);
  }
  return a ? a.value : 0;
}

}  // namespace

struct RecordStore::Memory {
  std::size_t per_block;
  std::vector<std::uint16_t> segment;  // of each block, in record order
};

RecordStore::RecordStore(std::size_t record_size)
    : record_size_(record_size), memory_(std::make_unique<Memory>()) {
  memory_->per_block = BLOCK_BYTES / record_size;
}

RecordStore::RecordStore(RecordStore&&) noexcept = default;

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept {
  if (this == &other) return *this;
  if (memory_)
    for (const std::uint16_t segment : memory_->segment) dos::free_block(segment);
  record_size_ = other.record_size_;
  count_ = other.count_;
  memory_ = std::move(other.memory_);
  other.count_ = 0;
  return *this;
}

RecordStore::~RecordStore() {
  if (!memory_) return;  // moved from
  for (const std::uint16_t segment : memory_->segment) dos::free_block(segment);
}

bool RecordStore::append(const void* record) {
  Memory& m = *memory_;
  if (count_ == m.segment.size() * m.per_block) {
    const std::uint16_t segment = take_block();
    if (segment == 0) return false;
    m.segment.push_back(segment);
  }
  write(count_++, record);
  return true;
}

void RecordStore::read(std::size_t index, void* out) const {
  const Memory& m = *memory_;
  const auto offset = static_cast<std::uint16_t>(index % m.per_block * record_size_);
  dos::copy_from_far(out, m.segment[index / m.per_block], offset, record_size_);
}

void RecordStore::write(std::size_t index, const void* record) {
  const Memory& m = *memory_;
  const auto offset = static_cast<std::uint16_t>(index % m.per_block * record_size_);
  dos::copy_to_far(m.segment[index / m.per_block], offset, record, record_size_);
}

void RecordStore::truncate(std::size_t count) {
  if (count < count_) count_ = count;
}

// The new handler says so and ends the run; the runtime's status for a
// run it ends itself if there is none.
void records_exhausted() {
  if (const std::new_handler handler = std::get_new_handler()) handler();
  platform::abandon_run(255);
}

namespace {

// Counted by taking every block DOS still has and giving them back.
std::size_t free_blocks() {
  std::uint16_t taken[MAX_BLOCKS];
  std::size_t n = 0;
  while (n < MAX_BLOCKS) {
    const std::uint16_t segment = take_block();
    if (segment == 0) break;
    taken[n++] = segment;
  }
  for (std::size_t i = 0; i < n; ++i) dos::free_block(taken[i]);
  return n;
}

}  // namespace

std::uint64_t RecordStore::room_for(std::size_t record_size) {
  return std::uint64_t{free_blocks()} * (BLOCK_BYTES / record_size);
}

bool RecordStore::room_for_lists(const List* lists, std::size_t n) {
  std::uint32_t blocks = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto per_block = static_cast<std::uint32_t>(BLOCK_BYTES / lists[i].record_size);
    blocks += (lists[i].count + per_block - 1) / per_block;
    if (blocks > MAX_BLOCKS) return false;
  }
  return blocks <= free_blocks();
}

}  // namespace braxel
