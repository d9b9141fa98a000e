#include "services/image_decode_budget.hpp"

namespace tavik::services {

std::shared_ptr<platform::DecodeBudget> image_decode_budget(platform::AppHandle& app) {
  if (auto budget = app.state().try_get<platform::DecodeBudget>()) return budget;
  // Registering keeps the first value, so two runs that get here together
  // still share one.
  (void)app.state().manage(std::make_shared<platform::DecodeBudget>(kDecodeBudgetBytes));
  return app.state().try_get<platform::DecodeBudget>();
}

}  // namespace tavik::services
