// Slabs of row storage (row_slab.h). A slab of a whole huge page comes from mmap on Linux,
// aligned to its size, with MADV_HUGEPAGE: with transparent huge pages in "madvise" mode (the
// usual default) that is what lets the kernel back it with one 2 MiB page instead of 512
// small ones faulted in one by one; plain malloc memory never gets them. Where the advice
// is refused, or there is no such call, the slab is ordinary memory and still saves the
// allocator's work per row.
#include "terminal/row_slab.h"

#include <atomic>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvanex {

namespace {

std::atomic<long> g_live_slabs{0};
constexpr std::size_t kSlotAlign = 64;  // a row starts on a cache line

}  // namespace

void* map_huge_pages(std::size_t bytes) {
#if defined(__linux__)
  if (bytes == 0 || bytes % kHugePageBytes) return nullptr;
  // A huge page more, then the unaligned ends unmapped: a huge page needs an aligned range.
  const std::size_t span = bytes + kHugePageBytes;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(m);
  const auto addr = reinterpret_cast<std::uintptr_t>(start);
  char* const aligned = start + ((kHugePageBytes - addr % kHugePageBytes) % kHugePageBytes);
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  char* const tail = aligned + bytes;
  if (tail < start + span) munmap(tail, static_cast<std::size_t>(start + span - tail));
#if defined(MADV_HUGEPAGE)
  (void)madvise(aligned, bytes, MADV_HUGEPAGE);  // only advice: small pages work too
#endif
  return aligned;
#else
  (void)bytes;
  return nullptr;
#endif
}

void unmap_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__)
  if (p) munmap(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

RowSlab* RowSlab::create(std::size_t bytes) {
  char* base = nullptr;
  bool mapped = false;
  if (bytes == kHugePageBytes) {
    base = static_cast<char*>(map_huge_pages(bytes));
    mapped = base != nullptr;
  }
  if (!base) base = static_cast<char*>(::operator new(bytes, std::align_val_t{kSlotAlign}, std::nothrow));
  if (!base) return nullptr;
  RowSlab* slab = new (std::nothrow) RowSlab(base, bytes, mapped);
  if (!slab) {
    if (mapped) unmap_huge_pages(base, bytes);
    if (!mapped) ::operator delete(base, std::align_val_t{kSlotAlign});
    return nullptr;
  }
  ++g_live_slabs;
  return slab;
}

RowSlab::~RowSlab() {
  if (mapped_) {
    unmap_huge_pages(base_, size_);
    return;
  }
  ::operator delete(base_, std::align_val_t{kSlotAlign});
}

void* RowSlab::take(std::size_t bytes) {
  const std::size_t slot = (bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
  if (slot > size_ - used_) return nullptr;
  void* p = base_ + used_;
  used_ += slot;
  ++uses_;
  return p;
}

void RowSlab::release() {
  if (--uses_ > 0) return;
  --g_live_slabs;
  delete this;
}

long RowSlab::live() { return g_live_slabs.load(); }

std::size_t RowSlabs::slab_bytes(std::size_t row_bytes, std::size_t more) {
  // What the rows still to come need, in whole pages, up to one huge page. The last slab of a
  // ring is not rounded up to a huge page: that would save a few hundred faults once, and
  // keep up to 2 MiB resident that no row uses for as long as the buffer lives.
  const std::size_t slot = (row_bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
  constexpr std::size_t kPage = 4096;
  std::size_t need = slot * std::max<std::size_t>(more, 1);
  if (need >= kSlabBytes) return kSlabBytes;
  return (need + kPage - 1) / kPage * kPage;
}

}  // namespace korvanex
