#pragma once
// Many small records of one size, appended and then read and written by
// index, in memory that need not be the program's own data: braxchk's
// lists that grow with the file (the manifest's CRCs, a ledger's records,
// frames held back) live here, so that a build whose data fits one small
// segment (BRAXCHK.EXE on DOS) can still hold them in the memory the
// machine has.  Records go in and out by copy; no pointer into the store is
// ever handed out (but to Records, which reads the plain form's array in
// place while it is all in memory).  Each build has its own form: plain memory
// (record_store.cpp), DOS's conventional memory beyond the program's
// segment (record_store_dos.cpp, over the DOS platform's far memory).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

// Whether the build keeps its lists in the DOS form's far memory
// (BRAXCHK.EXE), sorted there by sort_stored(), whose code is small.
#ifndef BRAXCHK_LISTS_IN_STORE
#define BRAXCHK_LISTS_IN_STORE 0
#endif

namespace braxel {

class RecordStore {
 public:
  // A store of records of `record_size` bytes (1 to 8192).
  explicit RecordStore(std::size_t record_size);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  // The records go with the move; the store moved from holds none and
  // takes none.
  RecordStore(RecordStore&&) noexcept;
  RecordStore& operator=(RecordStore&&) noexcept;

  // Copies `record_size` bytes from `record` to a new last record.  False,
  // with nothing changed, when the memory for it has run out (the plain
  // form never says so: running out ends the run, as any allocation).
  bool append(const void* record);
  // Copies record `index` (below size()) to `out`, or `record` over it.
  void read(std::size_t index, void* out) const;
  void write(std::size_t index, const void* record);
  // Drops the records from `count` on; their memory is kept for new ones.
  void truncate(std::size_t count);
  std::size_t size() const { return count_; }
  std::size_t record_size() const { return record_size_; }

#if !BRAXCHK_LISTS_IN_STORE
  // The plain form: whether every record is in memory (the store has not
  // gone to a scratch file), and the bytes a store keeps in memory at most
  // (all its records up to this; its pages of the file beyond).  Set
  // smaller, a test sends small lists to their files.
  bool in_memory() const;
  static std::size_t resident_bytes();
  static void set_resident_bytes(std::size_t bytes);
#endif

  // How many more records of `record_size` bytes the memory has room for
  // now, over all stores: what a run can tell before it starts on work
  // that needs that many.  UNLIMITED where the build cannot tell.
  static constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};
  static std::uint64_t room_for(std::size_t record_size);
  // Whether `n` stores, the i-th of `counts[i]` records of `sizes[i]`
  // bytes, fit in the memory left now, all at once (each store takes its
  // memory in pieces of its own).  True where the build cannot tell.
  struct List {
    std::size_t record_size;
    std::uint32_t count;
  };
  static bool room_for_lists(const List* lists, std::size_t n);

 private:
  template <class>
  friend class Records;
  struct Memory;  // each form's own
  std::size_t record_size_;
  std::size_t count_ = 0;
  std::unique_ptr<Memory> memory_;
#if !BRAXCHK_LISTS_IN_STORE
  // While every record is in memory, the plain form's array of them and how
  // many it has room for (null and 0 once they are in a file): Records reads,
  // writes and appends there inline, as fast as a std::vector.
  std::uint8_t* flat_ = nullptr;
  std::size_t flat_room_ = 0;
#endif
};

// A RecordStore of values of one trivially copyable type.
template <class T>
class Records {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Records() : store_(sizeof(T)) {}
  bool push_back(const T& value) {
#if !BRAXCHK_LISTS_IN_STORE
    if (store_.count_ < store_.flat_room_) {
      std::memcpy(store_.flat_ + store_.count_++ * sizeof(T), &value, sizeof(T));
      return true;
    }
#endif
    return store_.append(&value);
  }
  T operator[](std::size_t index) const {
    T value;
#if !BRAXCHK_LISTS_IN_STORE
    if (store_.flat_ != nullptr) {
      std::memcpy(&value, store_.flat_ + index * sizeof(T), sizeof(T));
      return value;
    }
#endif
    store_.read(index, &value);
    return value;
  }
  void set(std::size_t index, const T& value) {
#if !BRAXCHK_LISTS_IN_STORE
    if (store_.flat_ != nullptr) {
      std::memcpy(store_.flat_ + index * sizeof(T), &value, sizeof(T));
      return;
    }
#endif
    store_.write(index, &value);
  }
#if !BRAXCHK_LISTS_IN_STORE
  // Sorts the records in place where they are all in memory (the array
  // holds them as objects of T: C++20 makes them so in bytes from new);
  // false, untouched, where they are in a file.
  template <class Less>
  bool sort_in_memory(Less less) {
    if (store_.flat_ == nullptr) return store_.count_ == 0;
    T* items = reinterpret_cast<T*>(store_.flat_);
    std::sort(items, items + store_.count_, less);
    return true;
  }
#endif
  void truncate(std::size_t count) { store_.truncate(count); }
  void clear() { store_.truncate(0); }
  std::size_t size() const { return store_.size(); }
  bool empty() const { return store_.size() == 0; }

  // Read forward by value, as in a range for.
  class Reader {
   public:
    Reader(const Records& records, std::size_t at) : records_(&records), at_(at) {}
    T operator*() const { return (*records_)[at_]; }
    Reader& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Reader& other) const { return at_ != other.at_; }

   private:
    const Records* records_;
    std::size_t at_;
  };
  Reader begin() const { return Reader(*this, 0); }
  Reader end() const { return Reader(*this, size()); }

 private:
  RecordStore store_;
};

// Sorts `records` by `less` in place: a shell sort (gaps 3k + 1), which
// needs no memory beside the records and reads and writes them by index
// only, as the store takes them.
template <class T, class Less>
void sort_stored(Records<T>& records, Less less) {
  const std::size_t n = records.size();
  std::size_t gap = 1;
  while (gap < n / 9) gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3) {
    for (std::size_t i = gap; i < n; ++i) {
      const T item = records[i];
      std::size_t j = i;
      for (; j >= gap; j -= gap) {
        const T before = records[j - gap];
        if (!less(item, before)) break;
        records.set(j, before);
      }
      records.set(j, item);
    }
  }
}

// Where the memory for the records has run out: the run ends as it does
// when an allocation fails (the new handler says so), in each form's own
// way.
[[noreturn]] void records_exhausted();

// A list that grows with the captures (a merge's record of every frame, the
// copies chosen from them, the blocks rebuilt): in the record store, which
// keeps it beyond the small data segment in BRAXCHK.EXE and in a scratch
// file past a few MiB elsewhere.  Code that takes it or a std::vector reads
// with [] into values, writes with set_at(), appends with append() and
// sorts with sort_list().
template <class T>
using GrowingList = Records<T>;

template <class T>
void append(std::vector<T>& list, const T& value) {
  list.push_back(value);
}
template <class T>
void append(Records<T>& list, const T& value) {
  if (!list.push_back(value)) records_exhausted();
}

#if BRAXCHK_LISTS_IN_STORE
template <class T, class Less>
void sort_list(Records<T>& list, Less less) {
  sort_stored(list, less);
}
#else
// Sorts `list` by `less` (a total order: any sort gives the one result)
// in runs that fit in memory, then merges them SORT_FAN runs at a time into
// a new list: read and written forward, as a store in a file takes them.
inline constexpr std::size_t SORT_FAN = 16;
template <class T, class Less>
void sort_list(Records<T>& list, Less less) {
  if (list.sort_in_memory(less)) return;
  const std::size_t n = list.size();
  const std::size_t chunk = std::max<std::size_t>(2, RecordStore::resident_bytes() / sizeof(T));
  {
    std::vector<T> run;
    for (std::size_t from = 0; from < n; from += chunk) {
      const std::size_t to = std::min(n, from + chunk);
      run.clear();
      for (std::size_t i = from; i < to; ++i) run.push_back(list[i]);
      std::sort(run.begin(), run.end(), less);
      for (std::size_t i = from; i < to; ++i) list.set(i, run[i - from]);
    }
  }
  for (std::size_t width = chunk; width < n; width *= SORT_FAN) {
    Records<T> merged;
    for (std::size_t from = 0; from < n; from += width * SORT_FAN) {
      std::size_t next[SORT_FAN], end[SORT_FAN];
      T head[SORT_FAN];
      std::size_t runs = 0;
      for (std::size_t start = from; runs < SORT_FAN && start < n; start += width, ++runs) {
        next[runs] = start;
        end[runs] = std::min(n, start + width);
        head[runs] = list[start];
      }
      for (;;) {
        std::size_t best = SORT_FAN;
        for (std::size_t r = 0; r < runs; ++r)
          if (next[r] < end[r] && (best == SORT_FAN || less(head[r], head[best]))) best = r;
        if (best == SORT_FAN) break;
        append(merged, head[best]);
        if (++next[best] < end[best]) head[best] = list[next[best]];
      }
    }
    list = std::move(merged);
  }
}
#endif

template <class T>
void set_at(std::vector<T>& list, std::size_t index, const T& value) {
  list[index] = value;
}
template <class T>
void set_at(Records<T>& list, std::size_t index, const T& value) {
  list.set(index, value);
}

// Empties `list` and gives its memory back where the form can.
template <class T>
void release_list(std::vector<T>& list) {
  std::vector<T>().swap(list);
}
template <class T>
void release_list(Records<T>& list) {
  list.clear();  // the plain form gives back its memory and file
}

}  // namespace braxel
