#pragma once

#include <chrono>
#include <optional>

namespace tavik::storage {

// SQLite's busy timeout of every connection (the connection script sets it).
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The moment by which one store operation must have the database's locks.
// An operation's busy timeout starts when it is asked for, not when it
// reaches SQLite: the time it spent waiting its turn at the store's gates,
// behind our own writes that themselves wait on another program's lock,
// comes out of it, so that every caller hears within its own busy timeout.
//
// The operation runs on one thread of the blocking pool and opens its own
// connections deep inside the store's functions; the deadline reaches them
// through this object, in force on its thread for the object's life.
class BusyDeadline {
 public:
  explicit BusyDeadline(std::chrono::steady_clock::time_point deadline);
  ~BusyDeadline();
  BusyDeadline(const BusyDeadline&) = delete;
  BusyDeadline& operator=(const BusyDeadline&) = delete;

  // The busy timeout left to a connection opened now on this thread: the
  // whole timeout outside an operation, nothing once the deadline passed.
  static std::chrono::milliseconds remaining();

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

// The deadline of an operation asked for now.
inline std::chrono::steady_clock::time_point busy_deadline_from_now() {
  return std::chrono::steady_clock::now() + kBusyTimeout;
}

}  // namespace tavik::storage
