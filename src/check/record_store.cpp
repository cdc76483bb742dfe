// The plain form of the record store: one growing array in the program's
// own memory, for every build whose data is not confined to a segment.

#include "check/record_store.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace braxel {

struct RecordStore::Memory {
  std::vector<std::uint8_t> bytes;
};

RecordStore::RecordStore(std::size_t record_size)
    : record_size_(record_size), memory_(std::make_unique<Memory>()) {}

// Defaulted here rather than in the header because unique_ptr can only delete a Memory whose
// definition is visible.
RecordStore::RecordStore(RecordStore&&) noexcept = default;
RecordStore& RecordStore::operator=(RecordStore&&) noexcept = default;

RecordStore::~RecordStore() = default;

bool RecordStore::append(const void* record) {
  const auto* p = static_cast<const std::uint8_t*>(record);
  std::vector<std::uint8_t>& bytes = memory_->bytes;
  // Growing may move the array, so data() is taken afterwards. With record_size_ 6 and count_ 2
  // the array becomes 18 bytes and the record lands at offset 12. If the allocation throws, count_
  // has not changed.
  bytes.resize((count_ + 1) * record_size_);
  std::memcpy(bytes.data() + count_ * record_size_, p, record_size_);
  ++count_;
  return true;
}

void RecordStore::read(std::size_t index, void* out) const {
  std::memcpy(out, memory_->bytes.data() + index * record_size_, record_size_);
}

void RecordStore::write(std::size_t index, const void* record) {
  std::memcpy(memory_->bytes.data() + index * record_size_, record, record_size_);
}

void RecordStore::truncate(std::size_t count) {
  // Without this a larger count would make the resize below add zeroed records.
  if (count >= count_) return;
  count_ = count;
  memory_->bytes.resize(count_ * record_size_);
}

std::uint64_t RecordStore::room_for(std::size_t) { return UNLIMITED; }

bool RecordStore::room_for_lists(const List*, std::size_t) { return true; }

void records_exhausted() {
  // A handler may return, so abort() follows to keep the [[noreturn]] promise.
  if (const std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
}

}  // namespace braxel
