// Cell storage for rows: SlabArray, a row's cells (an array of fixed elements like a small
// vector), which either owns a heap block or holds a slot of a RowSlab, a large block that
// many rows are carved from; and RowSlabs, where TerminalBuffer takes the slots of the rows
// its scrollback ring grows by. Same thread as the buffer; no locking.
//
// Why slabs: a flood of output gives the ring thousands of new rows in a fraction of a
// second, and rows malloc'd one by one meet fresh memory one 4 KiB page at a time, a page
// fault every four rows of 120 columns (about a tenth of replaying 20 MB of CJK text into a
// fresh buffer). A slab is 2 MiB and asks the kernel for huge pages where it can (Linux,
// MADV_HUGEPAGE), so the same rows take a handful of faults; elsewhere it is one ordinary
// allocation.
//
//   RowSlabs slabs;
//   SlabArray<Cell> cells = slabs.take<Cell>(cols, rows_still_to_come);  // blanks, in a slab
//   cells.resize(wider);   // beyond the slot: moves to the heap and gives the slot back
//
// Ownership: a slab counts the slots in use and the RowSlabs that may still carve from it,
// and frees itself when the count reaches zero, whatever order rows and buffer go in. A slot
// is never handed out twice; a row that moves (std::move, swap) takes its slot with it, and a
// copy of a SlabArray owns a heap block of its own, so it may outlive the buffer and its slabs.
// RowSlab::live() counts slabs not yet freed, for tests that check none is left behind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace korvanex {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;  // on x86-64
#if defined(__linux__)
constexpr bool kMapsHugePages = true;
#else
constexpr bool kMapsHugePages = false;
#endif

// `bytes` (a multiple of kHugePageBytes) of zeroed memory, aligned to a huge page, that the
// kernel is asked to back with huge pages; Linux only (kMapsHugePages), nullptr elsewhere and
// when the memory cannot be had. A page becomes resident when it is first touched. Freed by
// unmap_huge_pages with the same size. (The scrollback store takes its memory here too.)
void* map_huge_pages(std::size_t bytes);
void unmap_huge_pages(void* p, std::size_t bytes);

// An allocator for a large array that is reserved in one step at its final size: where huge
// pages can be mapped, an allocation of at least half of one is mapped in them (rounded up to
// whole ones), so that its memory is met 2 MiB at a time as it fills; smaller ones come from
// the heap.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  static std::size_t mapped_bytes(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (!kMapsHugePages || bytes < kHugePageBytes / 2) return 0;
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  }
  T* allocate(std::size_t n) {
    const std::size_t m = mapped_bytes(n);
    if (!m) return std::allocator<T>().allocate(n);
    void* p = map_huge_pages(m);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (const std::size_t m = mapped_bytes(n)) {
      unmap_huge_pages(p, m);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

class RowSlab {
 public:
  // A slab of at least `bytes`; nullptr when the memory cannot be had (callers use the heap).
  static RowSlab* create(std::size_t bytes);
  // The next `bytes` (rounded up to 64) of the slab, one use more; nullptr when they do not fit.
  void* take(std::size_t bytes);
  void retain() { ++uses_; }
  // One use less; the last one frees the slab and this object.
  void release();
  static long live();

  RowSlab(const RowSlab&) = delete;
  RowSlab& operator=(const RowSlab&) = delete;

 private:
  RowSlab(char* base, std::size_t size, bool mapped) : base_(base), size_(size), mapped_(mapped) {}
  ~RowSlab();
  char* base_;
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t uses_ = 1;  // the creator's
  bool mapped_;           // from mmap (unmapped on release) rather than operator new
};

// The cells of one row: size() elements of a trivially copyable T. Moves keep the storage,
// copies and growth beyond capacity() go to the heap.
template <typename T>
class SlabArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SlabArray() = default;
  explicit SlabArray(std::size_t n) { resize(n); }
  SlabArray(const SlabArray& o) { assign_heap(o.s_.data, o.s_.size, o.s_.size); }
  SlabArray(SlabArray&& o) noexcept : s_(o.s_) { o.s_ = Storage{}; }
  SlabArray& operator=(const SlabArray& o) {
    if (this == &o) return *this;
    if (o.s_.size <= s_.cap) {
      std::copy_n(o.s_.data, o.s_.size, s_.data);
      s_.size = o.s_.size;
    } else {
      assign_heap(o.s_.data, o.s_.size, o.s_.size);
    }
    return *this;
  }
  SlabArray& operator=(SlabArray&& o) noexcept {
    // Taken first, so that a move onto itself leaves it as it was; and as one value, which
    // the compiler moves in a few wide loads and stores (screen regions scroll by moving
    // every row of the region one place).
    const Storage taken = o.s_;
    o.s_ = Storage{};
    if (s_.data) free_storage();  // rows mostly move onto rows that have moved on
    s_ = taken;
    return *this;
  }
  ~SlabArray() { free_storage(); }

  std::size_t size() const { return s_.size; }
  std::size_t capacity() const { return s_.cap; }
  bool in_slab() const { return s_.slab != nullptr; }
  T* data() { return s_.data; }
  const T* data() const { return s_.data; }
  T* begin() { return s_.data; }
  T* end() { return s_.data + s_.size; }
  const T* begin() const { return s_.data; }
  const T* end() const { return s_.data + s_.size; }
  T& operator[](std::size_t i) { return s_.data[i]; }
  const T& operator[](std::size_t i) const { return s_.data[i]; }
  T& back() { return s_.data[s_.size - 1]; }

  // New elements are `fill`; within capacity() the storage stays where it is.
  void resize(std::size_t n, const T& fill = T()) {
    if (n > s_.cap) assign_heap(s_.data, s_.size, n);
    if (n > s_.size) std::uninitialized_fill(s_.data + s_.size, s_.data + n, fill);
    s_.size = static_cast<std::uint32_t>(n);
  }
  // Moves the elements to a heap block of their own, giving a slot back to its slab.
  void leave_slab() {
    if (s_.slab) assign_heap(s_.data, s_.size, s_.size);
  }

 private:
  friend class RowSlabs;
  // 32-bit counts keep a Line at 48 bytes, as it was with a std::vector (a row has at most
  // a few thousand cells).
  struct Storage {
    T* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t cap = 0;
    RowSlab* slab = nullptr;  // set while data is a slot of this slab
  };

  // `n` elements at `at`, which holds a slot of `slab` (one use taken for it).
  SlabArray(T* at, std::size_t n, RowSlab* slab, const T& fill)
      : s_{at, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), slab} {
    std::uninitialized_fill(at, at + n, fill);
  }
  // A heap block of `cap` elements holding the first `n` of src (which may be this array's).
  void assign_heap(const T* src, std::size_t n, std::size_t cap) {
    T* fresh = cap ? std::allocator<T>().allocate(cap) : nullptr;
    if (n) std::uninitialized_copy_n(src, n, fresh);
    free_storage();
    s_ = Storage{fresh, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(cap), nullptr};
  }
  void free_storage() {
    if (s_.slab) {
      s_.slab->release();
    } else if (s_.data) {
      std::allocator<T>().deallocate(s_.data, s_.cap);
    }
    s_ = Storage{};
  }

  Storage s_;
};

// Where a buffer's new scrollback rows come from: slots of the slab opened last, a new slab
// when it is full.
class RowSlabs {
 public:
  static constexpr std::size_t kSlabBytes = kHugePageBytes;

  RowSlabs() = default;
  RowSlabs(const RowSlabs&) = delete;
  RowSlabs& operator=(const RowSlabs&) = delete;
  ~RowSlabs() { close(); }

  // `n` blank elements; `more` is how many such rows are still expected (this one
  // included), which sizes a new slab: a small scrollback does not get 2 MiB.
  template <typename T>
  SlabArray<T> take(std::size_t n, std::size_t more, const T& fill = T()) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes == 0 || bytes > kSlabBytes) return SlabArray<T>(n);
    void* p = open_ ? open_->take(bytes) : nullptr;
    if (!p) {
      close();
      open_ = RowSlab::create(slab_bytes(bytes, more));
      p = open_ ? open_->take(bytes) : nullptr;
      if (!p) return SlabArray<T>(n);
    }
    return SlabArray<T>(static_cast<T*>(p), n, open_, fill);
  }
  // Carves no more from the open slab; it goes when its last slot does.
  void close() {
    if (open_) open_->release();
    open_ = nullptr;
  }

 private:
  static std::size_t slab_bytes(std::size_t row_bytes, std::size_t more);
  RowSlab* open_ = nullptr;
};

}  // namespace korvanex
