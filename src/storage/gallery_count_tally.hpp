#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/gallery_count_cache.hpp"
#include "storage/gallery_counts.hpp"
#include "storage/sqlite_connection.hpp"

namespace tavik::storage {

// What one write transaction of the store does to the gallery's counts,
// measured inside the transaction and reported to the cache only once it has
// committed: a write that fails or is rolled back reports nothing.
//
// Each changed job is counted as the full count would count it, just before
// and just after the statements that change it, so the report is exactly
// the change the full count would see, whatever the job was before.
//
// Inert without a cache or while it holds no counts yet, when the file's
// change counter says nothing, and after any count that fails: the cache then keeps what it had, which no
// longer matches the file once this write commits, and the next page counts
// afresh. Counting never fails the write itself.
class GalleryCountTally {
 public:
  // Right after the write transaction has begun (it then holds its lock).
  GalleryCountTally(const SqliteConnection& connection, GalleryCountCache* cache);

  // Before the statements that change or delete the job with that id.
  void before_change(std::string_view job_id);
  // After them.
  void after_change(std::string_view job_id);
  // Once the transaction has committed.
  void committed();

 private:
  void add(std::string_view job_id, bool subtract);

  const SqliteConnection& connection_;
  GalleryCountCache* cache_ = nullptr;
  std::optional<JobGalleryCounter> counter_;
  std::optional<std::uint32_t> change_counter_;
  long long total_changes_ = 0;
  GalleryCounts change_;
};

}  // namespace tavik::storage
