// Calls the benches make of a loopback shell, and what they count as a job
// that has not ended.

// A call that waits in line behind hundreds of writes on a slow disk may
// take long; what counts is how it ends, not when. A call that the
// program's end cut off (a kill) answers status 0 with the reason.
export async function call(shell, command, args, timeoutMs) {
  try {
    const response = await fetch(`${shell.url}invoke/${command}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-shell-token': shell.token },
      body: JSON.stringify(args),
      signal: AbortSignal.timeout(timeoutMs),
    });
    return { status: response.status, text: await response.text() };
  } catch (error) {
    return { status: 0, text: String(error) };
  }
}

/** Every stored job, page by page. */
export async function allJobs(shell, timeoutMs) {
  const items = [];
  for (let offset = 0; ; offset += 100) {
    const { status, text } = await call(shell, 'list_jobs_page', { limit: 100, offset }, timeoutMs);
    if (status !== 200) throw new Error(`list_jobs_page: ${text}`);
    const page = JSON.parse(text);
    items.push(...page.items);
    if (page.items.length < 100) return items;
  }
}

/** A job that is still to end: queued, running or synchronising by itself. */
export function unfinished(job) {
  return job.status === 'queued' || job.status === 'running' || job.syncStatus === 'auto-syncing';
}
