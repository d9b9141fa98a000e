#pragma once

#include <cstddef>

#include "platform/http/http_transfer.hpp"

namespace tavik::platform::detail {

// curl's header callback: gathers the head of each answer and hands over the
// one that is the answer (not an interim one, not a redirect being followed).
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* transfer);

// The head is complete: hand the answer to whoever waits for it.
void deliver_head(Transfer& t);

}  // namespace tavik::platform::detail
