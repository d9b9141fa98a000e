/*
 * Writes gallery items into a caller's writer and whole pages as JSON text.
 */
#include "models/gallery_page.hpp"

namespace tavik::models {

void gallery_item_to_json(const GalleryItem& item, json::Writer& writer) { json::write_value(writer, item); }

std::string gallery_page_to_json(GalleryPage page) { return json::to_text(page); }

}  // namespace tavik::models
