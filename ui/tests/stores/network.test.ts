import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NO_KEY_RECOMMENDATION,
  NOT_IN_DESKTOP_RECOMMENDATION,
  PROBE_FAILED_RECOMMENDATION,
  useNetworkStore,
} from '../../src/stores/network';
import {
  displayLatency,
  lastCheckText,
  sampleBarColor,
  sampleBarHeight,
  scoreClass,
  stabilityLabel,
} from '../../src/stores/networkDisplay';
import type { NetworkHealth } from '../../src/types';
import { installFakeShell } from '../support/fakeShell';

function health(overrides: Partial<NetworkHealth> = {}): NetworkHealth {
  return {
    status: 'stable',
    latencyMs: 120,
    avgLatencyMs: 130,
    stabilityScore: 96,
    samples: [
      { latencyMs: 120, success: true },
      { latencyMs: 900, success: false },
    ],
    isActive: true,
    lastCheckedAt: '2026-12-13T10:00:00+00:00',
    lastError: null,
    errorCategory: null,
    statusCode: 200,
    checkedUrl: 'https://api.example.test/v1/models',
    videoEndpoint: null,
    recommendation: null,
    ...overrides,
  };
}

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVIK_SHELL__;
});

describe('display rules', () => {
  it.each([
    [0, 'stable', '<1ms'],
    [0, 'authFailed', null],
    [null, 'stable', null],
    [250, 'unstable', '250ms'],
    [250, 'checkFailed', null],
  ] as const)('latency %s with %s -> %s', (latency, status, expected) => {
    expect(displayLatency(latency, status)).toBe(expected);
  });

  it.each([
    [-1, 4, 'var(--red)'],
    [150, 6, 'var(--green)'],
    [300, 12, 'var(--green)'],
    [450, 18, 'var(--amber)'],
    [1000, 40, 'var(--amber)'],
    [1001, 40, 'var(--red)'],
    [2500, 100, 'var(--red)'],
    [9000, 100, 'var(--red)'],
    [10, 4, 'var(--green)'],
    [62, 2 * 1 + 1, 'var(--green)'],
  ])('sample %i -> %ipx %s', (value, height, color) => {
    expect(sampleBarHeight(value)).toBe(Math.max(4, height));
    expect(sampleBarColor(value)).toBe(color);
  });

  it.each([
    [70, 'good'],
    [69, 'warn'],
    [40, 'warn'],
    [39, 'bad'],
  ])('score %i is %s', (score, cls) => {
    expect(scoreClass(score)).toBe(cls);
  });

  const checked = Date.parse('2026-12-13T10:00:00+00:00');
  it.each([
    [null, 0, '尚未完成检测'],
    ['2026-12-13T10:00:00+00:00', 9_900, '刚刚检测'],
    ['2026-12-13T10:00:00+00:00', 10_000, '10 秒前检测'],
    ['2026-12-13T10:00:00+00:00', 60_000, '1 分钟前检测'],
    ['2026-12-13T10:00:00+00:00', 3_600_000, '1 小时前检测'],
    ['2026-12-13T10:00:00+00:00', -5_000, '刚刚检测'],
    ['not a time', 0, '刚刚检测'],
  ])('checked at %s, %i ms later -> %s', (at, elapsed, text) => {
    expect(lastCheckText(at, checked + elapsed)).toBe(text);
  });

  it('labels every status and falls back for an unknown one', () => {
    expect(stabilityLabel('serviceUnavailable')).toBe('服务不可达');
    expect(stabilityLabel('weird' as never)).toBe('未配置 API Key');
  });
});

describe('network store', () => {
  it('a start probes at once, then reads the health every 5 seconds until stopped', async () => {
    const shell = installFakeShell({
      start_network_monitor: () => null,
      stop_network_monitor: () => null,
      probe_network_now: () => health(),
      get_network_health: () => health({ status: 'unstable' }),
    });
    const store = useNetworkStore();
    await store.startMonitoring();
    expect(store.status).toBe('stable');
    expect(store.samples).toEqual([120, -1]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(store.status).toBe('unstable');
    await store.stopMonitoring();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shell.invoke.mock.calls.filter((call) => call[0] === 'get_network_health')).toHaveLength(1);
    expect(store.isActive).toBe(false);
    expect(store.status).toBe('unstable');
  });

  it('two overlapping starts leave exactly one timer, and a stop ends it', async () => {
    const shell = installFakeShell({
      start_network_monitor: () => null,
      stop_network_monitor: () => null,
      get_network_health: () => health(),
    });
    const store = useNetworkStore();
    const first = store.startMonitoring();
    const second = store.startMonitoring();
    await flushPromises();
    // The first start was overtaken before its probe: only the newer one probes.
    shell.take('probe_network_now').resolve(health());
    await Promise.all([first, second]);
    expect(shell.pending('probe_network_now')).toBe(0);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(shell.invoke.mock.calls.filter((call) => call[0] === 'get_network_health')).toHaveLength(1);
    await store.stopMonitoring();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a stop during a start\'s first probe leaves no timer', async () => {
    const shell = installFakeShell({ start_network_monitor: () => null, stop_network_monitor: () => null });
    const store = useNetworkStore();
    const start = store.startMonitoring();
    await flushPromises();
    await store.stopMonitoring();
    shell.take('probe_network_now').resolve(health());
    await start;
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['a refused start', { start_network_monitor: (): unknown => { throw 'API Key 未配置'; } }, 'unconfigured', NO_KEY_RECOMMENDATION, 0],
    [
      'a refused first probe still arms the tick',
      { start_network_monitor: (): unknown => null, probe_network_now: (): unknown => { throw { code: 'x', message: 'y', detail: null }; } },
      'checkFailed',
      PROBE_FAILED_RECOMMENDATION,
      1,
    ],
  ])('%s', async (_name, commands, status, recommendation, timers) => {
    installFakeShell(commands as Record<string, () => unknown>);
    const store = useNetworkStore();
    await store.startMonitoring();
    expect(store.status).toBe(status);
    expect(store.recommendation).toBe(recommendation);
    expect(vi.getTimerCount()).toBe(timers);
    await store.stopMonitoring();
  });

  it('a refused health read shows the not-in-desktop recommendation', async () => {
    const store = useNetworkStore();
    await store.tick();
    expect(store.status).toBe('unconfigured');
    expect(store.recommendation).toBe(NOT_IN_DESKTOP_RECOMMENDATION);
    expect(store.checking).toBe(false);
  });
});
