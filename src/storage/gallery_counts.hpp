#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/result.hpp"
#include "storage/sqlite_connection.hpp"
#include "storage/sqlite_error.hpp"
#include "storage/sqlite_statement.hpp"

namespace tavik::storage {

// The gallery's three numbers: outputs of succeeded jobs in all, and of each
// of the two types. Signed, so that the change one write makes is a value
// of the same kind.
struct GalleryCounts {
  std::int64_t all = 0;
  std::int64_t images = 0;
  std::int64_t videos = 0;

  GalleryCounts& operator+=(const GalleryCounts& other) {
    all += other.all;
    images += other.images;
    videos += other.videos;
    return *this;
  }
  GalleryCounts& operator-=(const GalleryCounts& other) {
    all -= other.all;
    images -= other.images;
    videos -= other.videos;
    return *this;
  }
  friend bool operator==(const GalleryCounts&, const GalleryCounts&) = default;
};

// Counts every output of every succeeded job: the cost grows with the store.
Result<GalleryCounts, SqliteError> count_gallery(const SqliteConnection& connection);

// The part of the gallery that one job makes up: its outputs when it is
// stored as succeeded, else nothing (nothing either when no such job
// exists). Prepared once for the writes that count many jobs.
class JobGalleryCounter {
 public:
  static Result<JobGalleryCounter, SqliteError> prepare(const SqliteConnection& connection);
  Result<GalleryCounts, SqliteError> count(std::string_view job_id);

 private:
  explicit JobGalleryCounter(SqliteStatement stmt) : stmt_(std::move(stmt)) {}
  SqliteStatement stmt_;
};

}  // namespace tavik::storage
