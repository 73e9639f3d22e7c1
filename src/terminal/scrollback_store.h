// ScrollbackStore: the lines that left the top of the main screen, kept compactly.
//
// A screen row holds 8 bytes per cell whatever it shows; a line in the scrollback is written once
// and then only read, so it is stored as what it holds, up to its last cell that is not a
// default blank: ASCII text as one byte a cell, with a short list of style runs when it has
// colours (an `ls -l` line of 60 characters costs about 80 bytes instead of 8 * cols + 48);
// any other line as a code of 3 bytes a character (1.5 a cell for East Asian text), its marks and its
// 24-bit styles. Expanding gives back exactly the
// cells that were pushed.
//
//   ScrollbackStore sb(10000);                   // at most 10,000 lines, none kept with 0
//   int used = sb.push(row);                      // the newest line; cells at and past `used`
//                                                 // were default blanks
//   sb.expand(0, cols, line);                     // the oldest line, cols cells wide
//   sb.clip(80);                                  // the view shrank: text past column 80 is gone
//
// Storage: records lie one after another in blocks (of 64 KiB, or of a 2 MiB huge page each
// for a long store, see reserve); an index ring holds, per line, where its record starts and
// how many cells of it still count. Lines go in at one end and leave at the other, so a block
// is freed as soon as its last line has left, and memory follows the text kept, not the width
// of the screen. One thread owns a store (that of its buffer); there is no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "terminal/row_slab.h"
#include "terminal/terminal_buffer.h"

namespace korvanex {

class ScrollbackStore {
 public:
  explicit ScrollbackStore(std::size_t capacity);
  ~ScrollbackStore();
  ScrollbackStore(const ScrollbackStore&) = delete;
  ScrollbackStore& operator=(const ScrollbackStore&) = delete;

  std::size_t size() const { return count_; }
  std::size_t capacity() const { return capacity_; }
  // Lines ever pushed (monotonic): line i of the store is number pushed() - size() + i.
  std::uint64_t pushed() const { return pushed_; }

  // Keeps a copy of `line` as the newest line, dropping the oldest when the store is full
  // (nothing is kept with a capacity of 0). Returns how many leading cells the line used: every
  // cell from there on is a default blank, which lets the caller clear only the others (with a
  // capacity of 0, all of them).
  int push(const Line& line);
  // Writes line i (0 = oldest) into `out`, `cols` cells wide: cut or padded with blanks at the
  // right as Line::fit does. Reuses out's storage.
  void expand(std::size_t i, int cols, Line& out) const;
  // The view became `cols` wide: what every line holds right of that is dropped for good, as
  // when rows are cut (a later, wider view shows blanks there).
  void clip(int cols);
  void clear();

  // Bytes held by records, blocks and the index as far as it is filled (without allocator
  // overhead).
  std::size_t memory_bytes() const;

 private:
  struct Block;
  struct Entry {
    std::uint32_t block;   // sequence number of its block
    std::uint32_t offset;  // where the record starts in it
    std::uint32_t width;   // cells of the record that still count (clip)
  };

  // Room for a record of at most `bytes` in the newest block (a new block when it is short of
  // room); the record's place goes into `at`.
  std::uint8_t* reserve(std::size_t bytes, Entry& at);
  void commit(std::size_t bytes);
  void add_entry(const Entry& e);
  // Stores an ASCII line whose text (`used` bytes) is in place at `start` + 1 + width in the
  // runs form; false (nothing stored) when a style id names no entry of the line's table.
  bool push_runs(const Line& line, int used, std::uint8_t wrap, int width, std::uint8_t* start, Entry& e);
  // Stores a line in the code form, or the raw form when the code form cannot say it.
  int push_other(const Line& line, int used, std::uint8_t wrap);
  // Stores a line in the code form; false (nothing stored) when it cannot say the line.
  bool push_codes(const Line& line, int used, std::uint8_t wrap, Entry& e);
  void drop_oldest();

  std::size_t capacity_;
  // Ring, grows up to capacity_; a large one is reserved whole at the first line (and so never
  // copied), and becomes resident as it fills.
  std::vector<Entry, HugePageAllocator<Entry>> index_;
  std::size_t head_ = 0;      // oldest line's entry
  std::size_t count_ = 0;
  std::uint64_t pushed_ = 0;
  std::deque<std::unique_ptr<Block>> blocks_;  // oldest first
  std::size_t block_bytes_ = 0;                 // the sizes of blocks_ added up
  std::uint32_t first_seq_ = 0;                 // sequence number of blocks_.front()
  std::unique_ptr<Block> spare_;                // a freed block kept for the next one
  // Reused by push for a line that is not ASCII.
  std::vector<std::uint8_t> text_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_;  // code points, style
  std::vector<std::uint32_t> remap_;                           // table entry -> kept entry
  std::vector<std::uint64_t> kept_styles_;  // packed, as in a line's table
};

}  // namespace korvanex
