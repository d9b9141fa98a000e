/*
 * Checks the job commands' input before the job service sees it. Single deletes refuse blank ids,
 * batch deletes are cleaned and capped, and list and stats calls pass straight through. Every
 * refusal is an invalid_request error from one helper.
 */
#include "commands/job_commands.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/text/unicode_trim.hpp"

namespace tavik::commands {

namespace {

models::AppError invalid_request(std::string_view message) {
  return models::new_app_error(models::error_code::kInvalidRequest, message);
}

}  // namespace

std::vector<std::string> clean_job_ids(const std::vector<std::string>& job_ids) {
  std::vector<std::string> out;
  // The set holds views into job_ids, not copies, and only detects repeats; the first occurrence
  // wins, so [" a", "a", "b "] gives ["a", "b"].
  std::unordered_set<std::string_view> seen;
  // Each input id yields at most one entry, so reserving the input's size avoids any reallocation.
  out.reserve(job_ids.size());
  seen.reserve(job_ids.size());
  for (const std::string& id : job_ids) {
    const std::string_view trimmed = platform::trim_unicode_whitespace(id);
    // The views point into job_ids, which outlives the set.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

asio::awaitable<Result<models::JobsPage, models::AppError>> list_jobs_page(
    platform::BlockingPool& pool, services::JobService job_service, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset, std::optional<models::GenerationStatus> status) {
  return job_service.list_jobs_page(pool, limit, offset, status);
}

asio::awaitable<Result<models::JobStats, models::AppError>> get_job_stats(platform::BlockingPool& pool,
                                                                          services::JobService job_service) {
  return job_service.get_job_stats(pool);
}

asio::awaitable<Result<models::DeleteJobResult, models::AppError>> delete_job(platform::BlockingPool& pool,
                                                                              services::JobService job_service,
                                                                              std::string job_id) {
  // Only white space is refused here; a non-blank id is passed to the service untrimmed.
  if (platform::is_blank_unicode(job_id)) co_return make_err(invalid_request("任务 ID 不能为空"));
  auto op = job_service.delete_job(pool, std::move(job_id));
  auto deleted = co_await std::move(op);
  if (!deleted) co_return make_err(std::move(deleted).error());
  // The service's value becomes the first member of DeleteJobResult; a service error is answered
  // as it came.
  co_return models::DeleteJobResult{deleted.value()};
}

asio::awaitable<Result<models::BatchDeleteResult, models::AppError>> batch_delete_jobs(
    platform::BlockingPool& pool, services::JobService job_service, std::vector<std::string> job_ids) {
  std::vector<std::string> ids = clean_job_ids(job_ids);
  if (ids.empty()) co_return make_err(invalid_request("至少选择一个任务"));
  // The cap counts distinct ids after cleaning, so 150 copies of one id pass as a single id; the
  // message names 100 literally, apart from kMaxBatchDeleteIds.
  if (ids.size() > kMaxBatchDeleteIds) co_return make_err(invalid_request("单次最多删除 100 个任务"));
  auto op = job_service.batch_delete_jobs(pool, std::move(ids));
  co_return co_await std::move(op);
}

}  // namespace tavik::commands
