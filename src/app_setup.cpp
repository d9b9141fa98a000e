#include "app_setup.hpp"

#include <memory>
#include <utility>

#include "platform/shell/asset_store.hpp"
#include "services/gallery_service.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_recovery_service.hpp"
#include "services/job_service.hpp"
#include "services/network_monitor_service.hpp"
#include "services/pending_result_saves.hpp"
#include "services/stray_download_files.hpp"
#include "services/stray_import_files.hpp"
#include "storage/database_file.hpp"

namespace tavik {

void manage_services(platform::AppHandle& app) {
  (void)app.state().manage(std::make_shared<services::JobPollingService>());
  (void)app.state().manage(std::make_shared<services::NetworkMonitorService>());
}

Result<Unit, std::string> setup_app(platform::AppHandle& app) {
  if (auto window = app.window("main")) {
    if (auto icon = window->set_icon(platform::embedded_assets().window_icon_png()); !icon) {
      return make_err(std::move(icon).error());
    }
  }

  // The database is created and migrated here, on the calling thread, before
  // any command can reach it; only the message of a failure goes on. Every
  // later open checks first that it still goes into the folder this program
  // holds.
  auto path = storage::database_path(app);
  if (!path) return make_err(std::move(path).error().message);
  const storage::DatabaseFile database(path.value(), app.app_data_pin());
  if (auto ready = storage::init_database(database); !ready) return make_err(std::move(ready).error().message);

  // Registering an already registered type keeps the first value, which is
  // what a second set-up should get. The job service's writes keep the
  // gallery's counts current for the gallery service; they are counted on
  // the first gallery page, not here.
  auto gallery_counts = std::make_shared<storage::GalleryCountCache>();
  (void)app.state().manage(std::make_shared<services::JobService>(database, gallery_counts));
  (void)app.state().manage(std::make_shared<services::PendingResultSaves>());
  // Before any command or synchronisation can start a download or an import
  // of its own. Another program's may be under way in a shared output
  // folder: each holds its file while it writes, and a held file stays.
  services::remove_stray_download_files(app);
  services::remove_stray_import_files(app);

  auto gallery_path = storage::database_path(app);
  if (!gallery_path) return make_err(std::move(gallery_path).error().message);
  (void)app.state().manage(std::make_shared<services::GalleryService>(
      storage::DatabaseFile(std::move(gallery_path).value(), app.app_data_pin()), std::move(gallery_counts)));

  // The entry point normally registers the polling registry before set-up;
  // registering here too (a no-op then) keeps recovery and the commands on
  // one registry whichever program runs the set-up.
  (void)app.state().manage(std::make_shared<services::JobPollingService>());
  auto registry = app.state().try_get<services::JobPollingService>();
  auto jobs = app.state().try_get<services::JobService>();
  services::spawn_job_recovery(app, *jobs, *registry);
  return Unit{};
}

}  // namespace tavik
