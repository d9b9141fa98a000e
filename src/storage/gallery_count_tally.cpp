#include "storage/gallery_count_tally.hpp"

#include <utility>

#include "storage/file_change_counter.hpp"

namespace tavik::storage {

GalleryCountTally::GalleryCountTally(const SqliteConnection& connection, GalleryCountCache* cache)
    : connection_(connection), cache_(cache) {
  // Counts that a page remembers while this write runs are left behind by
  // its commit, which they do not include, and are counted again.
  if (!cache_ || !cache_->holds_counts()) return;
  change_counter_ = read_file_change_counter(connection_);
  total_changes_ = connection_.total_changes();
}

void GalleryCountTally::before_change(std::string_view job_id) { add(job_id, true); }

void GalleryCountTally::after_change(std::string_view job_id) { add(job_id, false); }

void GalleryCountTally::add(std::string_view job_id, bool subtract) {
  if (!change_counter_) return;
  if (!counter_) {
    auto prepared = JobGalleryCounter::prepare(connection_);
    if (!prepared) {
      change_counter_.reset();
      return;
    }
    counter_.emplace(std::move(prepared).value());
  }
  auto counts = counter_->count(job_id);
  if (!counts) {
    change_counter_.reset();
    return;
  }
  if (subtract) {
    change_ -= counts.value();
  } else {
    change_ += counts.value();
  }
}

void GalleryCountTally::committed() {
  if (!change_counter_) return;
  // A transaction that changed no row wrote nothing: the file keeps its
  // number, and the counts kept at that number stay true.
  if (connection_.total_changes() == total_changes_) return;
  cache_->apply(*change_counter_, change_);
}

}  // namespace tavik::storage
