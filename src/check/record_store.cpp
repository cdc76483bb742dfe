// The plain form of the record store: one growing array in the program's
// own memory while the store is small; past RESIDENT bytes its records go
// to a scratch file in pages, of which a few stay in memory, so that the
// lists of a large merge (a record for each of millions of frames, the
// blocks rebuilt until the file is written) take no more memory for a
// 1 GiB file than for a small one.  Every use reads the lists forward, or
// two or three places at once (a merge of sorted runs, a binary search), so
// that a few pages serve them.

#include "check/record_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace braxel {
namespace {

// What a store holds in memory: all of its records up to this, its pages
// in memory once it has gone to a file.
std::size_t g_resident = std::size_t{4} << 20;
constexpr std::size_t PAGE_BYTES_MOST = 64 * 1024;

}  // namespace

struct RecordStore::Memory {
  std::vector<std::uint8_t> bytes;  // every record, while there is no file
  bool no_file = false;             // a scratch file was asked for and none could be made
  std::unique_ptr<platform::ScratchFile> file;
  // Once in the file: pages of per_page records, page_bytes each, at
  // page * page_bytes in the file; `slots` of them in `cache`.
  std::size_t per_page = 0;
  std::size_t page_bytes = 0;
  std::size_t pages_in_file = 0;  // pages 0 .. this - 1 have been written
  struct Slot {
    std::size_t page = SIZE_MAX;
    std::uint64_t used = 0;
    bool dirty = false;
  };
  std::vector<Slot> slots;
  std::vector<std::uint8_t> cache;
  std::vector<std::uint32_t> slot_of;  // by page: its slot + 1, 0 when not in memory
  std::uint64_t tick = 0;
  std::size_t hot_page = SIZE_MAX, hot_slot = 0;

  // The page `page`'s bytes in memory, read in where they are not.
  std::uint8_t* page_at(std::size_t page, bool writing);
  void write_back(std::size_t slot);
  bool spill(std::size_t record_size, std::size_t count);
};

void RecordStore::Memory::write_back(std::size_t s) {
  Slot& slot = slots[s];
  if (!slot.dirty) return;
  if (!file->write_at(std::uint64_t{slot.page} * page_bytes, cache.data() + s * page_bytes, page_bytes))
    records_exhausted();  // a full disk: nothing more fits
  slot.dirty = false;
  pages_in_file = std::max(pages_in_file, slot.page + 1);
}

std::uint8_t* RecordStore::Memory::page_at(std::size_t page, bool writing) {
  std::size_t s;
  if (page == hot_page) {
    s = hot_slot;
  } else if (page < slot_of.size() && slot_of[page] != 0) {
    s = slot_of[page] - 1;
  } else {
    s = 0;  // the slot used longest ago
    for (std::size_t k = 1; k < slots.size(); ++k)
      if (slots[k].used < slots[s].used) s = k;
    write_back(s);
    if (slots[s].page != SIZE_MAX) slot_of[slots[s].page] = 0;
    std::uint8_t* at = cache.data() + s * page_bytes;
    if (page < pages_in_file) {
      if (!file->read_at(std::uint64_t{page} * page_bytes, at, page_bytes)) records_exhausted();
    } else {
      std::memset(at, 0, page_bytes);
    }
    if (page >= slot_of.size()) slot_of.resize(std::max(page + 1, 2 * slot_of.size()), 0);
    slot_of[page] = static_cast<std::uint32_t>(s + 1);
    slots[s].page = page;
  }
  slots[s].used = ++tick;
  slots[s].dirty = slots[s].dirty || writing;
  hot_page = page, hot_slot = s;
  return cache.data() + s * page_bytes;
}

// The records in `bytes` moved to a new scratch file; false, with nothing
// changed, where none can be made.
bool RecordStore::Memory::spill(std::size_t record_size, std::size_t count) {
  file = platform::create_scratch();
  if (!file) {
    no_file = true;
    return false;
  }
  page_bytes = std::clamp<std::size_t>(g_resident / 16, record_size, PAGE_BYTES_MOST);
  per_page = page_bytes / record_size;
  page_bytes = per_page * record_size;
  // The records out first, and their memory given back before the pages'.
  const std::size_t pages = (count + per_page - 1) / per_page;
  bytes.resize(pages * page_bytes, 0);
  for (std::size_t p = 0; p < pages; ++p)
    if (!file->write_at(std::uint64_t{p} * page_bytes, bytes.data() + p * page_bytes, page_bytes)) records_exhausted();
  std::vector<std::uint8_t>().swap(bytes);
  pages_in_file = pages;
  slot_of.assign(pages + 1, 0);
  slots.assign(std::max<std::size_t>(4, g_resident / page_bytes), Slot{});
  cache.assign(slots.size() * page_bytes, 0);
  return true;
}

RecordStore::RecordStore(std::size_t record_size)
    : record_size_(record_size), memory_(std::make_unique<Memory>()) {}

RecordStore::RecordStore(RecordStore&& other) noexcept
    : record_size_(other.record_size_),
      count_(other.count_),
      memory_(std::move(other.memory_)),
      flat_(other.flat_),
      flat_room_(other.flat_room_) {
  other.count_ = 0;
  other.flat_ = nullptr;
  other.flat_room_ = 0;
}

RecordStore& RecordStore::operator=(RecordStore&& other) noexcept {
  if (this == &other) return *this;
  record_size_ = other.record_size_;
  count_ = other.count_;
  memory_ = std::move(other.memory_);
  flat_ = other.flat_;
  flat_room_ = other.flat_room_;
  other.count_ = 0;
  other.flat_ = nullptr;
  other.flat_room_ = 0;
  return *this;
}

RecordStore::~RecordStore() = default;

bool RecordStore::append(const void* record) {
  Memory& m = *memory_;
  if (!m.file) {
    const std::size_t need = (count_ + 1) * record_size_;
    if (need <= g_resident || m.no_file || !m.spill(record_size_, count_)) {
      std::vector<std::uint8_t>& bytes = m.bytes;
      // Grown by half again (growing a record at a time would copy the list
      // at every record), no further than the file takes over, if one can.
      if (need > bytes.size()) {
        const std::size_t most = m.no_file ? SIZE_MAX : g_resident;
        const std::size_t grown = std::max(need, std::min(most, bytes.size() + bytes.size() / 2));
        bytes.resize(grown / record_size_ * record_size_);
        flat_ = bytes.data();
        flat_room_ = bytes.size() / record_size_;
      }
      std::memcpy(bytes.data() + count_ * record_size_, record, record_size_);
      ++count_;
      return true;
    }
    flat_ = nullptr;
    flat_room_ = 0;
  }
  ++count_;
  write(count_ - 1, record);
  return true;
}

void RecordStore::read(std::size_t index, void* out) const {
  Memory& m = *memory_;
  if (!m.file) {
    std::memcpy(out, m.bytes.data() + index * record_size_, record_size_);
    return;
  }
  const std::uint8_t* page = m.page_at(index / m.per_page, false);
  std::memcpy(out, page + index % m.per_page * record_size_, record_size_);
}

void RecordStore::write(std::size_t index, const void* record) {
  Memory& m = *memory_;
  if (!m.file) {
    std::memcpy(m.bytes.data() + index * record_size_, record, record_size_);
    return;
  }
  std::uint8_t* page = m.page_at(index / m.per_page, true);
  std::memcpy(page + index % m.per_page * record_size_, record, record_size_);
}

void RecordStore::truncate(std::size_t count) {
  if (count >= count_) return;
  count_ = count;
  if (count == 0) {
    // Emptied: its memory and its file go.
    *memory_ = Memory{};
    flat_ = nullptr;
    flat_room_ = 0;
  }
}

bool RecordStore::in_memory() const { return !memory_->file; }

std::size_t RecordStore::resident_bytes() { return g_resident; }

void RecordStore::set_resident_bytes(std::size_t bytes) { g_resident = bytes; }

std::uint64_t RecordStore::room_for(std::size_t) { return UNLIMITED; }

bool RecordStore::room_for_lists(const List*, std::size_t) { return true; }

void records_exhausted() {
  // A handler may return, so abort() follows to keep the [[noreturn]] promise.
  if (const std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
}

}  // namespace braxel
