#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/generation_input.hpp"
#include "models/generation_output.hpp"
#include "models/job_enumerations.hpp"
#include "platform/json/json_record.hpp"

namespace tavik::models {

// One output with what the gallery shows of the job that made it. The whole
// output and input travel, not their ids, so the page needs no second request.
struct GalleryItem {
  GenerationOutput output;
  GenerationMode mode = GenerationMode::TextToImage;
  std::string model;
  GenerationInput input;
  std::string jobCreatedAt;

  bool operator==(const GalleryItem&) const = default;
};

// The answer of list_gallery_items_page. The two counts cover the whole
// gallery whatever the filter, so the page can label both of its tabs.
struct GalleryPage {
  std::vector<GalleryItem> items;
  std::uint32_t total = 0;
  std::uint32_t imageCount = 0;
  std::uint32_t videoCount = 0;

  bool operator==(const GalleryPage&) const = default;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::GalleryItem> {
  using T = models::GalleryItem;
  static constexpr std::string_view name = "GalleryItem";
  static constexpr auto fields =
      std::make_tuple(field("output", &T::output), field("mode", &T::mode), field("model", &T::model),
                      field("input", &T::input), field("jobCreatedAt", &T::jobCreatedAt));
};
template <>
struct Record<models::GalleryPage> {
  using T = models::GalleryPage;
  static constexpr std::string_view name = "GalleryPage";
  static constexpr auto fields =
      std::make_tuple(field("items", &T::items), field("total", &T::total), field("imageCount", &T::imageCount),
                      field("videoCount", &T::videoCount));
};
}  // namespace tavik::json
