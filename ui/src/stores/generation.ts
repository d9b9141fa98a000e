import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { errorMessage, invokeCommand, invokeJobCommand } from '../bridge';
import {
  GENERATION_MODES,
  TERMINAL_STATUSES,
  type GenerationInput,
  type GenerationJob,
  type GenerationMode,
  type GenerationOutput,
  type ImageGenerationInput,
  type StopPollingResult,
  type VideoGenerationInput,
} from '../types';
import { holdsInlinePicture } from '../inlinePicture';
import { retryFailureText, retryOutcome, type RetryOutcome } from '../outputOutcome';
import { jobUpdatesSubscription } from './jobEvents';
import { mayReplace } from './jobOrder';

export type Submission =
  | { kind: 'image'; input: ImageGenerationInput }
  | { kind: 'video'; input: VideoGenerationInput };

export interface RegenerationDraft {
  mode: GenerationMode;
  model: string;
  input: GenerationInput;
}

export const NO_RUNNING_POLL_MESSAGE = '当前视频任务没有正在运行的轮询。';

type ByMode<T> = Record<GenerationMode, T>;

function emptyByMode<T>(): ByMode<T | null> {
  return { 'text-to-image': null, 'image-to-image': null, 'text-to-video': null, 'image-to-video': null };
}

function isNonBlank(value: unknown): boolean {
  return typeof value === 'string' && value.trim() !== '';
}

/**
 * Whether a retry of the downloads can still bring this output's file: it has
 * a remote address, or it is a picture held inline.
 */
function hasRetryableFile(output: GenerationOutput): boolean {
  return isNonBlank(output.remoteUrl) || holdsInlinePicture(output);
}

function isNonEmptyList(value: unknown): boolean {
  return Array.isArray(value) && value.length > 0;
}

/** Whether a generation input names any reference image. */
export function hasReferenceImages(input: Partial<ImageGenerationInput & VideoGenerationInput>): boolean {
  return (
    isNonBlank(input.image) ||
    isNonEmptyList(input.images) ||
    isNonBlank(input.localImagePath) ||
    isNonEmptyList(input.localImagePaths)
  );
}

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function definedOnly<T extends object>(value: T): T {
  return Object.fromEntries(
    Object.entries(value).filter(([, entry]) => entry !== undefined && entry !== null),
  ) as T;
}

export const useGenerationStore = defineStore('generation', () => {
  const pendingRequests = ref(0);
  const loading = computed(() => pendingRequests.value > 0);
  const error = ref<string | null>(null);
  const activeMode = ref<GenerationMode>('text-to-image');
  const jobsByMode = ref<ByMode<GenerationJob | null>>(emptyByMode());
  const lastSubmissionByMode = ref<ByMode<Submission | null>>(emptyByMode());
  const regenerationDraft = ref<RegenerationDraft | null>(null);
  const pollingJobIds = ref<string[]>([]);
  const stoppingJobIds = ref<string[]>([]);
  const resumingJobIds = ref<string[]>([]);
  // The newest submission of each mode; an older one's answer lands nowhere.
  const submissionSequence: ByMode<number> = {
    'text-to-image': 0,
    'image-to-image': 0,
    'text-to-video': 0,
    'image-to-video': 0,
  };

  const currentJob = computed<GenerationJob | null>({
    get: () => jobsByMode.value[activeMode.value],
    set: (job) => {
      jobsByMode.value[activeMode.value] = job;
    },
  });
  const lastSubmission = computed<Submission | null>({
    get: () => lastSubmissionByMode.value[activeMode.value],
    set: (submission) => {
      lastSubmissionByMode.value[activeMode.value] = submission;
    },
  });
  const polling = computed(() => pollingJobIds.value.length > 0);
  const currentJobPolling = computed(
    () => currentJob.value !== null && pollingJobIds.value.includes(currentJob.value.id),
  );
  const stoppingPolling = computed(
    () => currentJob.value !== null && stoppingJobIds.value.includes(currentJob.value.id),
  );
  const resumingSync = computed(
    () => currentJob.value !== null && resumingJobIds.value.includes(currentJob.value.id),
  );

  /** The mode whose entry shows the job, else the job's own mode. */
  function slotOf(job: Pick<GenerationJob, 'id' | 'mode'>): GenerationMode {
    return GENERATION_MODES.find((mode) => jobsByMode.value[mode]?.id === job.id) ?? job.mode;
  }

  /** Puts a job copy into a slot unless the slot holds a newer copy of it. */
  function place(mode: GenerationMode, job: GenerationJob) {
    if (mayReplace(jobsByMode.value[mode], job)) jobsByMode.value[mode] = job;
  }

  function onJobUpdated(job: GenerationJob) {
    const mode = slotOf(job);
    const entry = jobsByMode.value[mode];
    if (entry === null || entry.id === job.id) place(mode, job);
  }

  const initializeJobEvents = jobUpdatesSubscription(onJobUpdated);

  async function track<T>(work: () => Promise<T>): Promise<T> {
    pendingRequests.value += 1;
    try {
      return await work();
    } finally {
      pendingRequests.value -= 1;
    }
  }

  async function submit(
    mode: GenerationMode,
    submission: Submission,
    command: 'generate_image' | 'create_video_task',
    subscribe: boolean,
  ): Promise<GenerationJob> {
    activeMode.value = mode;
    lastSubmissionByMode.value[mode] = copy(submission);
    error.value = null;
    jobsByMode.value[mode] = null;
    const sequence = ++submissionSequence[mode];
    return track(async () => {
      try {
        if (subscribe) await initializeJobEvents();
        const job = await invokeJobCommand(command, { input: submission.input });
        // The answer belongs to the mode that asked, even when the user has
        // switched modes meanwhile, and only while no newer request of that
        // mode was made.
        if (sequence === submissionSequence[mode]) place(mode, job);
        return job;
      } catch (failure) {
        error.value = errorMessage(failure);
        throw failure;
      }
    });
  }

  function generateImage(input: ImageGenerationInput): Promise<GenerationJob> {
    const mode: GenerationMode = hasReferenceImages(input) ? 'image-to-image' : 'text-to-image';
    return submit(mode, { kind: 'image', input }, 'generate_image', true);
  }

  function createVideoTask(input: VideoGenerationInput): Promise<GenerationJob> {
    const mode: GenerationMode = hasReferenceImages(input) ? 'image-to-video' : 'text-to-video';
    return submit(mode, { kind: 'video', input }, 'create_video_task', false);
  }

  async function startVideoPolling(job: GenerationJob | null = currentJob.value): Promise<void> {
    if (!job || !job.tavikTaskId || pollingJobIds.value.includes(job.id)) return;
    if (TERMINAL_STATUSES.includes(job.status)) return;
    const id = job.id;
    pollingJobIds.value = [...pollingJobIds.value, id];
    error.value = null;
    try {
      await initializeJobEvents();
      const answer = await invokeJobCommand('poll_video_task', { input: { job } });
      const mode = slotOf(answer);
      if (jobsByMode.value[mode]?.id === id) place(mode, answer);
    } catch (failure) {
      const mode = slotOf(job);
      if (jobsByMode.value[mode]?.id === id) error.value = errorMessage(failure);
    } finally {
      pollingJobIds.value = pollingJobIds.value.filter((entry) => entry !== id);
      stoppingJobIds.value = stoppingJobIds.value.filter((entry) => entry !== id);
    }
  }

  async function stopVideoPolling(): Promise<void> {
    const job = currentJob.value;
    if (!job || !pollingJobIds.value.includes(job.id) || stoppingJobIds.value.includes(job.id)) return;
    const id = job.id;
    stoppingJobIds.value = [...stoppingJobIds.value, id];
    error.value = null;
    try {
      const answer = await invokeCommand<StopPollingResult>('stop_video_task_polling', { jobId: id });
      if (!answer?.stopped) {
        error.value = NO_RUNNING_POLL_MESSAGE;
        stoppingJobIds.value = stoppingJobIds.value.filter((entry) => entry !== id);
      }
    } catch (failure) {
      error.value = errorMessage(failure);
      stoppingJobIds.value = stoppingJobIds.value.filter((entry) => entry !== id);
    }
  }

  /**
   * Pauses a synchronisation that the back end runs on its own (after a
   * creation or a resume), which no pending poll of this page can stop.
   * While it is under way the job counts as stopping.
   */
  async function pauseVideoSync(job: GenerationJob | null = currentJob.value): Promise<void> {
    if (!job || stoppingJobIds.value.includes(job.id)) return;
    const id = job.id;
    stoppingJobIds.value = [...stoppingJobIds.value, id];
    error.value = null;
    try {
      const answer = await invokeJobCommand('pause_video_task_sync', { job });
      const mode = slotOf(answer);
      if (jobsByMode.value[mode]?.id === id) place(mode, answer);
    } catch (failure) {
      if (jobsByMode.value[slotOf(job)]?.id === id) error.value = errorMessage(failure);
    } finally {
      stoppingJobIds.value = stoppingJobIds.value.filter((entry) => entry !== id);
    }
  }

  /**
   * Starts the back end's own synchronisation of a job again, as the job list
   * does, after it stopped on a failed status read. Answers the job as the
   * back end left it; a failure is kept in `error` and passed on.
   */
  async function resumeVideoSync(job: GenerationJob | null = currentJob.value): Promise<GenerationJob | null> {
    if (!job || resumingJobIds.value.includes(job.id)) return null;
    const id = job.id;
    resumingJobIds.value = [...resumingJobIds.value, id];
    error.value = null;
    try {
      await initializeJobEvents();
      const answer = await invokeJobCommand('resume_video_task_sync', { job });
      const mode = slotOf(answer);
      if (jobsByMode.value[mode]?.id === id) place(mode, answer);
      return answer;
    } catch (failure) {
      if (jobsByMode.value[slotOf(job)]?.id === id) error.value = errorMessage(failure);
      throw failure;
    } finally {
      resumingJobIds.value = resumingJobIds.value.filter((entry) => entry !== id);
    }
  }

  /**
   * Retries the current job's downloads, or sends the mode's last submission
   * again. A download retry answers its outcome, read from the job it
   * stored (a retry that failed again answers too); anything else answers
   * null.
   */
  async function retryLastOperation(): Promise<RetryOutcome | null> {
    if (loading.value || currentJobPolling.value) return null;
    const job = currentJob.value;
    const downloads =
      (job?.error?.code === 'download_failed' && job.outputs.some(hasRetryableFile)) ||
      (job?.outputs.some(holdsInlinePicture) ?? false);
    if (job && downloads) {
      const mode = activeMode.value;
      error.value = null;
      return track(async () => {
        try {
          const answer = await invokeJobCommand('retry_job_downloads', { job });
          place(mode, answer);
          return retryOutcome(answer);
        } catch (failure) {
          error.value = errorMessage(failure);
          return { ok: false, text: retryFailureText(error.value) };
        }
      });
    }
    const submission = lastSubmission.value;
    if (!submission) return null;
    try {
      if (submission.kind === 'image') {
        await generateImage(copy(submission.input));
      } else {
        await createVideoTask(copy(submission.input));
        void startVideoPolling(currentJob.value);
      }
    } catch {
      // Already in `error`.
    }
    return null;
  }

  async function getVideoTaskStatus(taskId: string): Promise<GenerationJob> {
    const mode = activeMode.value;
    const job = currentJob.value;
    error.value = null;
    return track(async () => {
      try {
        const input = job && job.tavikTaskId === taskId ? { taskId, job } : { taskId };
        const answer = await invokeJobCommand('get_video_task_status', { input });
        place(mode, answer);
        return answer;
      } catch (failure) {
        error.value = errorMessage(failure);
        throw failure;
      }
    });
  }

  async function regenerateJob(job: GenerationJob): Promise<void> {
    const source = job.input;
    if (job.mode === 'text-to-image' || job.mode === 'image-to-image') {
      await generateImage(
        definedOnly<ImageGenerationInput>({
          model: job.model,
          prompt: source.prompt,
          size: source.size ?? undefined,
          image: source.imageUrl ?? undefined,
          images: source.imageUrls,
          localImagePath: source.localImagePath ?? undefined,
          localImagePaths: source.localImagePaths,
          negativePrompt: source.negativePrompt ?? undefined,
          seed: source.seed ?? undefined,
          n: 1,
        }),
      );
      return;
    }
    await createVideoTask(
      definedOnly<VideoGenerationInput>({
        model: job.model,
        prompt: source.prompt,
        image: source.imageUrl ?? undefined,
        images: source.imageUrls,
        localImagePath: source.localImagePath ?? undefined,
        localImagePaths: source.localImagePaths,
        negativePrompt: source.negativePrompt ?? undefined,
        width: source.width ?? undefined,
        height: source.height ?? undefined,
        numFrames: source.numFrames ?? undefined,
        frameRate: source.frameRate ?? undefined,
        seed: source.seed ?? undefined,
      }),
    );
    void startVideoPolling(currentJob.value);
  }

  function prepareRegeneration(source: { mode: GenerationMode; model: string; input: GenerationInput }) {
    regenerationDraft.value = { mode: source.mode, model: source.model, input: copy(source.input) };
  }

  function consumeRegenerationDraft(): RegenerationDraft | null {
    const draft = regenerationDraft.value;
    regenerationDraft.value = null;
    return draft;
  }

  function setActiveMode(mode: GenerationMode) {
    activeMode.value = mode;
    error.value = null;
  }

  function reset() {
    error.value = null;
    currentJob.value = null;
  }

  return {
    loading,
    error,
    activeMode,
    jobsByMode,
    currentJob,
    lastSubmission,
    regenerationDraft,
    polling,
    currentJobPolling,
    stoppingPolling,
    resumingSync,
    initializeJobEvents,
    generateImage,
    createVideoTask,
    startVideoPolling,
    stopVideoPolling,
    pauseVideoSync,
    resumeVideoSync,
    retryLastOperation,
    getVideoTaskStatus,
    regenerateJob,
    prepareRegeneration,
    consumeRegenerationDraft,
    setActiveMode,
    reset,
    onJobUpdated,
  };
});
