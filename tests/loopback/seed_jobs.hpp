#pragma once

#include "platform/shell/app_handle.hpp"
#include "platform/shell/invocation.hpp"

namespace tavik::loopback {

// "loopback_seed_jobs" {jobs: [GenerationJob...], copies?: n}: a test-only
// command of the loopback shell that puts jobs straight into the job store,
// so that browser tests can open views over jobs in every state (and over a
// hundred thousand of them) without driving the remote service. Each given
// job is saved as the store saves it; with `copies`, each is also copied n
// times in one transaction under the ids "<id>-c<k>" (its outputs likewise).
// Answers {"saved": number of jobs written}. Never part of the program.
bool handle_seed_jobs(platform::AppHandle& app, platform::Invocation& call);

}  // namespace tavik::loopback
