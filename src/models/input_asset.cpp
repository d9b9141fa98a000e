/*
 * Turns an imported image's record into InputAsset JSON text.
 */
#include "models/input_asset.hpp"

namespace tavik::models {

std::string input_asset_to_json(InputAsset asset) { return json::to_text(asset); }

}  // namespace tavik::models
