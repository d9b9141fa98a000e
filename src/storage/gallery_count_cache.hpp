#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "storage/gallery_counts.hpp"

namespace tavik::storage {

// The gallery's counts kept in memory, so that a page need not count every
// output of the store again. They are held together with the database
// file's change counter (file_change_counter.hpp) at which they were true,
// and are used only while the file still shows that number: a write by
// another program, or by a connection of this one that does not report
// here, moves the number on, and the next page counts afresh.
//
// The store's own writes report here what they changed (GalleryCountTally),
// which moves the counts and the number on together. Every entry is a pair
// of counts and the number they were true at, whoever set it last, so
// reports and recounts may arrive in any order from any thread.
class GalleryCountCache {
 public:
  // The counts, when they are known for the file at `change_counter`.
  std::optional<GalleryCounts> find(std::uint32_t change_counter) const;

  // Counts read at `change_counter` (a full count, inside the transaction
  // that read the number).
  void remember(std::uint32_t change_counter, const GalleryCounts& counts);

  // A committed write that began at `change_counter_before` and changed the
  // file by `change`: the file is now one number further on. Counts kept at
  // any other number are left as they are (they still match their own
  // number, which the file has left behind).
  void apply(std::uint32_t change_counter_before, const GalleryCounts& change);

  // Whether any counts are kept. Until the first page counts them, writes
  // have nothing to keep current and need not measure themselves.
  bool holds_counts() const;

  // How many full counts have been remembered, for the tests that check a
  // page turn does not count the store again.
  std::uint64_t recounts() const;

 private:
  struct Entry {
    std::uint32_t change_counter;
    GalleryCounts counts;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  std::uint64_t recounts_ = 0;
};

}  // namespace tavik::storage
