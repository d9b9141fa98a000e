#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/shell/app_handle.hpp"
#include "platform/shell/invocation.hpp"

namespace tavik::platform {

// Takes a call or declines it (returns false without answering).
using CommandHandler = std::function<bool(AppHandle&, Invocation&)>;

// The shell's own plug-in commands, named "plugin:<plugin>|<command>". They
// are reached only through the router, which a later layer can put behind the
// interface's permissions.
class PluginCommands {
 public:
  void add(std::string name, std::function<void(AppHandle&, Invocation&)> handler) {
    handlers_[std::move(name)] = std::move(handler);
  }
  const std::function<void(AppHandle&, Invocation&)>* find(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::function<void(AppHandle&, Invocation&)>> handlers_;
};

// Delivers one call: "plugin:" names to the plug-in table, every other name to
// the program's handler; a name nobody takes is rejected with
// "Command <name> not found".
void route_invocation(AppHandle& app, const PluginCommands& plugins, const CommandHandler& handler,
                      Invocation call);

}  // namespace tavik::platform
