/*
 * Writes the monitor's records as JSON: a sample or an endpoint check into a caller's writer, and
 * a whole snapshot into text.
 */
#include "models/network_health.hpp"

namespace tavik::models {

void network_sample_to_json(const NetworkSample& sample, json::Writer& writer) { json::write_value(writer, sample); }

void endpoint_check_to_json(const EndpointCheck& check, json::Writer& writer) { json::write_value(writer, check); }

std::string network_health_to_json(NetworkHealth health) { return json::to_text(health); }

}  // namespace tavik::models
