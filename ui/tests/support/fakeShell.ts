import { vi } from 'vitest';
import type { TavikShell } from '../../src/bridge';
import type { GenerationInput, GenerationJob } from '../../src/types';

interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/**
 * A shell whose commands stay pending until the test answers them, so that
 * tests choose the order in which answers arrive. `auto` answers a command at
 * once instead.
 */
export function installFakeShell(auto: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const invoke = vi.fn((command: string, args: Record<string, unknown>) => {
    if (auto[command]) {
      try {
        return Promise.resolve(auto[command](args));
      } catch (failure) {
        return Promise.reject(failure);
      }
    }
    return new Promise<unknown>((resolve, reject) => {
      calls.push({ command, args, resolve, reject });
    });
  });
  const listen = vi.fn((event: string, handler: (payload: unknown) => void) => {
    const set = handlers.get(event) ?? new Set();
    set.add(handler);
    handlers.set(event, set);
    return () => set.delete(handler);
  });
  window.__TAVIK_SHELL__ = { invoke, listen } as unknown as TavikShell;
  return {
    invoke,
    listen,
    calls,
    /** The oldest pending call of a command, taken out of the queue. */
    take(command: string): Call {
      const index = calls.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no pending ${command}; pending: ${calls.map((c) => c.command).join(', ')}`);
      return calls.splice(index, 1)[0];
    },
    pending(command: string): number {
      return calls.filter((call) => call.command === command).length;
    },
    emit(event: string, payload: unknown) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
  };
}

let counter = 0;

/** A job's input as the back end writes it: every key present, unset ones null. */
export function makeInput(overrides: Partial<GenerationInput> = {}): GenerationInput {
  return {
    prompt: 'a lighthouse at dusk',
    negativePrompt: null,
    imageUrl: null,
    localImagePath: null,
    imageUrls: [],
    localImagePaths: [],
    size: null,
    width: null,
    height: null,
    numFrames: null,
    frameRate: null,
    seed: null,
    ...overrides,
  };
}

export function makeJob(overrides: Partial<GenerationJob> = {}): GenerationJob {
  counter += 1;
  return {
    id: `job-${counter}`,
    mode: 'text-to-image',
    provider: 'tavik-ai',
    model: 'tavik-image-2.1-flash',
    input: makeInput(),
    tavikTaskId: null,
    status: 'running',
    syncStatus: null,
    syncStartedAt: null,
    lastSyncedAt: null,
    syncMessage: null,
    progress: null,
    outputs: [],
    error: null,
    rawResponse: null,
    createdAt: '2026-12-13T10:00:00+00:00',
    updatedAt: '2026-12-13T10:00:00+00:00',
    ...overrides,
  };
}
