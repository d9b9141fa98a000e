/*
 * Each gate is built once, on first call, and kept for the process; the shared gate admits at
 * least two, even where the processor count reads as zero.
 */
#include "storage/database_gate.hpp"

#include <algorithm>
#include <memory>
#include <thread>

namespace tavik::storage {

platform::AsyncGate& database_gate() {
  static const std::shared_ptr<platform::AsyncGate> gate =
      std::make_shared<platform::AsyncGate>(std::max(2u, std::thread::hardware_concurrency()));
  return *gate;
}

platform::AsyncGate& database_write_gate() {
  static const std::shared_ptr<platform::AsyncGate> gate = std::make_shared<platform::AsyncGate>(1);
  return *gate;
}

}  // namespace tavik::storage
