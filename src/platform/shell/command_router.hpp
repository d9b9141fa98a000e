#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/shell/access_checker.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/invocation.hpp"

namespace tavik::platform {

// Takes a call or declines it (returns false without answering).
using CommandHandler = std::function<bool(AppHandle&, Invocation&)>;

// The shell's own plug-in commands, named "plugin:<plugin>|<command>". They
// are reached only through the router. Once restricted, every such name goes
// through the access checker first, whether a plug-in serves it or not.
class PluginCommands {
 public:
  using Handler = std::function<void(AppHandle&, Invocation&)>;

  void add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }
  const Handler* find(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }

  // Puts every plug-in command behind `checker`, for calls from `origin`.
  void restrict_to(std::shared_ptr<const AccessChecker> checker, CallOrigin origin) {
    checker_ = std::move(checker);
    origin_ = std::move(origin);
  }
  const AccessChecker* checker() const { return checker_.get(); }
  const CallOrigin& origin() const { return origin_; }

 private:
  std::map<std::string, Handler> handlers_;
  std::shared_ptr<const AccessChecker> checker_;
  CallOrigin origin_;
};

// Delivers one call: "plugin:" names through the access checker to the
// plug-in table, every other name to the program's handler; a refused name is
// rejected with the checker's text, and a name nobody takes with
// "Command <name> not found".
void route_invocation(AppHandle& app, const PluginCommands& plugins, const CommandHandler& handler, Invocation call);

}  // namespace tavik::platform
