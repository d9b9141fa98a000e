/*
 * Writes a NetworkStatus into a JSON writer as its camelCase text.
 */
#include "models/network_status.hpp"

namespace tavik::models {

void network_status_to_json(NetworkStatus status, json::Writer& writer) { json::write_value(writer, status); }

}  // namespace tavik::models
