#pragma once
// The heap behind operator new in a DOS program (runtime.cpp): the part of
// the data segment between .bss and the stack, a few tens of KiB.  A run's
// lists grow by doubling (std::vector), and each growth gives back the
// buffer before it, so freed memory is reused: first fit over a list of
// free blocks kept in address order, a freed block merged with free
// neighbours and with the untouched top, so that the memory a list gave up
// is there again, whole, for the next larger one.  Plain C++ with nothing
// of DOS in it, so that the other builds' tests can check it.

#include <cstddef>
#include <cstdint>

namespace braxel::dos {

class Heap {
 public:
  // Every block starts with its size in a header of this many bytes, and
  // every address given out is a multiple of it from the heap's start.
  static constexpr std::size_t HEADER = 8;

  constexpr Heap() = default;
  // The heap is [start, end); start a multiple of HEADER.  Nothing is in use.
  void init(unsigned char* start, unsigned char* end) {
    start_ = top_ = start;
    end_ = end;
    free_ = nullptr;
  }
  bool ready() const { return start_ != nullptr; }

  // Room for `n` bytes, or null when no free block or the top holds it.
  void* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - start_)) return nullptr;
    const std::size_t need = HEADER + (n < MIN_PAYLOAD ? MIN_PAYLOAD : (n + HEADER - 1) & ~(HEADER - 1));
    for (Free** link = &free_; *link != nullptr; link = &(*link)->next) {
      Free* f = *link;
      if (f->size < need) continue;
      unsigned char* block;
      if (f->size - need >= MIN_BLOCK) {
        // The block's end is given out: the free block stays where it is
        // in the list, only shorter.
        f->size -= need;
        block = reinterpret_cast<unsigned char*>(f) + f->size;
      } else {
        *link = f->next;
        block = reinterpret_cast<unsigned char*>(f);
        return give(block, f->size);
      }
      return give(block, need);
    }
    if (need > static_cast<std::size_t>(end_ - top_)) return nullptr;
    unsigned char* block = top_;
    top_ += need;
    return give(block, need);
  }

  // Gives back what allocate() gave (null is nothing).
  void release(void* p) {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - HEADER;
    std::size_t size;
    __builtin_memcpy(&size, block, sizeof size);
    Free* prev = nullptr;
    Free* next = free_;
    while (next != nullptr && reinterpret_cast<unsigned char*>(next) < block) prev = next, next = next->next;
    Free* f = reinterpret_cast<Free*>(block);
    f->size = size;
    f->next = next;
    if (next != nullptr && block + size == reinterpret_cast<unsigned char*>(next)) {
      f->size += next->size;
      f->next = next->next;
    }
    if (prev != nullptr && reinterpret_cast<unsigned char*>(prev) + prev->size == block) {
      prev->size += f->size;
      prev->next = f->next;
      f = prev;
    } else if (prev != nullptr) {
      prev->next = f;
    } else {
      free_ = f;
    }
    // The last free block, where it reaches the top, goes back to it.
    if (f->next == nullptr && reinterpret_cast<unsigned char*>(f) + f->size == top_) {
      top_ = reinterpret_cast<unsigned char*>(f);
      if (prev == f || prev == nullptr) {
        unlink_last(f);
      } else {
        prev->next = nullptr;
      }
    }
  }

  // Bytes of the untouched top: what one more allocation of any size can
  // count on, whatever the free list holds.
  std::size_t top_room() const { return static_cast<std::size_t>(end_ - top_); }

 private:
  struct Free {
    std::size_t size;  // of the whole block, header included
    Free* next;        // the next free block up
  };
  static constexpr std::size_t MIN_PAYLOAD = sizeof(Free) > HEADER ? sizeof(Free) - HEADER : HEADER;
  static constexpr std::size_t MIN_BLOCK = HEADER + MIN_PAYLOAD;

  void* give(unsigned char* block, std::size_t size) {
    __builtin_memcpy(block, &size, sizeof size);
    return block + HEADER;
  }
  void unlink_last(Free* last) {
    if (free_ == last) {
      free_ = nullptr;
      return;
    }
    Free* f = free_;
    while (f->next != last) f = f->next;
    f->next = nullptr;
  }

  unsigned char* start_ = nullptr;
  unsigned char* top_ = nullptr;
  unsigned char* end_ = nullptr;
  Free* free_ = nullptr;
};

}  // namespace braxel::dos
