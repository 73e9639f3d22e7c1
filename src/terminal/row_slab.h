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
#include <type_traits>

namespace korvanex {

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
  SlabArray(const SlabArray& o) { assign_heap(o.data_, o.size_, o.size_); }
  SlabArray(SlabArray&& o) noexcept
      : data_(o.data_), size_(o.size_), cap_(o.cap_), slab_(o.slab_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
    o.slab_ = nullptr;
  }
  SlabArray& operator=(const SlabArray& o) {
    if (this == &o) return *this;
    if (o.size_ <= cap_) {
      std::copy_n(o.data_, o.size_, data_);
      size_ = o.size_;
    } else {
      assign_heap(o.data_, o.size_, o.size_);
    }
    return *this;
  }
  SlabArray& operator=(SlabArray&& o) noexcept {
    if (this != &o) {
      free_storage();
      data_ = o.data_;
      size_ = o.size_;
      cap_ = o.cap_;
      slab_ = o.slab_;
      o.data_ = nullptr;
      o.size_ = o.cap_ = 0;
      o.slab_ = nullptr;
    }
    return *this;
  }
  ~SlabArray() { free_storage(); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  bool in_slab() const { return slab_ != nullptr; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  // New elements are `fill`; within capacity() the storage stays where it is.
  void resize(std::size_t n, const T& fill = T()) {
    if (n > cap_) assign_heap(data_, size_, n);
    if (n > size_) std::uninitialized_fill(data_ + size_, data_ + n, fill);
    size_ = static_cast<std::uint32_t>(n);
  }
  // Moves the elements to a heap block of their own, giving a slot back to its slab.
  void leave_slab() {
    if (slab_) assign_heap(data_, size_, size_);
  }

 private:
  friend class RowSlabs;
  // `n` elements at `at`, which holds a slot of `slab` (one use taken for it).
  SlabArray(T* at, std::size_t n, RowSlab* slab, const T& fill)
      : data_(at), size_(static_cast<std::uint32_t>(n)), cap_(size_), slab_(slab) {
    std::uninitialized_fill(data_, data_ + n, fill);
  }
  // A heap block of `cap` elements holding the first `n` of src (which may be this array's).
  void assign_heap(const T* src, std::size_t n, std::size_t cap) {
    T* fresh = cap ? std::allocator<T>().allocate(cap) : nullptr;
    if (n) std::uninitialized_copy_n(src, n, fresh);
    free_storage();
    data_ = fresh;
    size_ = static_cast<std::uint32_t>(n);
    cap_ = static_cast<std::uint32_t>(cap);
  }
  void free_storage() {
    if (slab_) {
      slab_->release();
      slab_ = nullptr;
    } else if (data_) {
      std::allocator<T>().deallocate(data_, cap_);
    }
    data_ = nullptr;
    size_ = cap_ = 0;
  }

  // 32-bit counts keep a Line at 48 bytes, as it was with a std::vector (a row has at most
  // a few thousand cells).
  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  RowSlab* slab_ = nullptr;  // set while data_ is a slot of this slab
};

// Where a buffer's new scrollback rows come from: slots of the slab opened last, a new slab
// when it is full.
class RowSlabs {
 public:
  static constexpr std::size_t kSlabBytes = std::size_t{2} << 20;  // one huge page on x86-64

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
