#include "storage/gallery_count_cache.hpp"

namespace tavik::storage {

std::optional<GalleryCounts> GalleryCountCache::find(std::uint32_t change_counter) const {
  std::lock_guard lock(mutex_);
  if (!entry_ || entry_->change_counter != change_counter) return std::nullopt;
  return entry_->counts;
}

void GalleryCountCache::remember(std::uint32_t change_counter, const GalleryCounts& counts) {
  std::lock_guard lock(mutex_);
  entry_ = Entry{change_counter, counts};
  ++recounts_;
}

void GalleryCountCache::apply(std::uint32_t change_counter_before, const GalleryCounts& change) {
  std::lock_guard lock(mutex_);
  if (!entry_ || entry_->change_counter != change_counter_before) return;
  entry_->counts += change;
  // SQLite writes the number it read when the transaction began, plus one,
  // however much the transaction changed; unsigned, as in the file.
  entry_->change_counter = change_counter_before + 1;
}

bool GalleryCountCache::holds_counts() const {
  std::lock_guard lock(mutex_);
  return entry_.has_value();
}

std::uint64_t GalleryCountCache::recounts() const {
  std::lock_guard lock(mutex_);
  return recounts_;
}

}  // namespace tavik::storage
