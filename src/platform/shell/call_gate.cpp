/*
 * Checks, in a fixed order, whether a command request may run: method first (405), then token,
 * then origin (both 403), so the first failing check's refusal is the one returned.
 */
#include "platform/shell/call_gate.hpp"

#include "platform/shell/call_token.hpp"

namespace tavik::platform {

std::optional<CallRefusal> refuse_call(std::string_view method, std::optional<std::string_view> token,
                                       std::optional<std::string_view> origin, std::string_view expected_token,
                                       std::string_view own_origin) {
  if (method != "POST") return CallRefusal{405, "commands are posted"};
  if (!token || !same_token(*token, expected_token)) return CallRefusal{403, "a valid token is required"};
  // A missing origin passes; a present one must equal own_origin byte for byte.
  if (origin && *origin != own_origin) return CallRefusal{403, "calls are taken only from the interface's own pages"};
  return std::nullopt;
}

}  // namespace tavik::platform
