#include "app_setup.hpp"

#include <memory>
#include <utility>

#include "services/gallery_service.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/network_monitor_service.hpp"
#include "storage/database_file.hpp"

namespace tavik {

void manage_services(platform::AppHandle& app) {
  (void)app.state().manage(std::make_shared<services::JobPollingService>());
  (void)app.state().manage(std::make_shared<services::NetworkMonitorService>());
}

Result<Unit, std::string> setup_app(platform::AppHandle& app) {
  // The database is created and migrated here, on the calling thread, before
  // any command can reach it; only the message of a failure goes on.
  auto path = storage::database_path(app);
  if (!path) return make_err(std::move(path).error().message);
  if (auto ready = storage::init_database(path.value()); !ready) return make_err(std::move(ready).error().message);

  // Registering an already registered type keeps the first value, which is
  // what a second set-up should get.
  (void)app.state().manage(std::make_shared<services::JobService>(path.value()));
  auto gallery_path = storage::database_path(app);
  if (!gallery_path) return make_err(std::move(gallery_path).error().message);
  (void)app.state().manage(std::make_shared<services::GalleryService>(std::move(gallery_path).value()));
  return Unit{};
}

}  // namespace tavik
