import { reactive } from 'vue';

export type ActionKind = 'retry' | 'statusQuery' | 'resume' | 'pause' | 'delete';

const KINDS: readonly ActionKind[] = ['retry', 'statusQuery', 'resume', 'pause', 'delete'];

/**
 * The jobs each kind of action is running on. A set per kind, not one id:
 * with a single id, starting the same action on a second job would move the
 * mark away from the first (re-enabling its button while its request still
 * runs), and whichever ended first would clear the other's mark.
 */
export function createBusyJobs() {
  const busy = reactive(Object.fromEntries(KINDS.map((kind) => [kind, new Set<string>()]))) as Record<
    ActionKind,
    Set<string>
  >;

  function isBusy(kind: ActionKind, jobId: string): boolean {
    return busy[kind].has(jobId);
  }

  /**
   * Runs `work` with the job marked busy for `kind`, and clears the mark
   * however it ends. Answers false, running nothing, when the job is already
   * busy with that kind of action.
   */
  async function run(kind: ActionKind, jobId: string, work: () => Promise<void>): Promise<boolean> {
    if (busy[kind].has(jobId)) return false;
    busy[kind].add(jobId);
    try {
      await work();
    } finally {
      busy[kind].delete(jobId);
    }
    return true;
  }

  return { isBusy, run };
}

export type BusyJobs = ReturnType<typeof createBusyJobs>;
