import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { invokeCommand } from '../bridge';
import type { EndpointCheck, NetworkHealth, NetworkStatus } from '../types';
import { displayLatency as latencyText, stabilityLabel as labelOf } from './networkDisplay';

export const HEALTH_TICK_MS = 5_000;
export const NO_KEY_RECOMMENDATION = '请先在设置中保存 Tavik API Key。';
export const PROBE_FAILED_RECOMMENDATION = '检测失败，请稍后重试。';
export const NOT_IN_DESKTOP_RECOMMENDATION = '当前页面没有运行在桌面客户端中，无法检测 Tavik API 连接。';

export const useNetworkStore = defineStore('network', () => {
  const status = ref<NetworkStatus>('unconfigured');
  const latencyMs = ref<number | null>(null);
  const avgLatencyMs = ref<number | null>(null);
  const stabilityScore = ref(0);
  const samples = ref<number[]>([]);
  const lastCheckedAt = ref<string | null>(null);
  const lastError = ref<string | null>(null);
  const errorCategory = ref<string | null>(null);
  const statusCode = ref<number | null>(null);
  const checkedUrl = ref<string | null>(null);
  const videoEndpoint = ref<EndpointCheck | null>(null);
  const recommendation = ref<string | null>(null);
  const isActive = ref(false);
  // Health reads and probes may overlap; each counts itself in and out.
  const inFlight = ref(0);
  const checking = computed(() => inFlight.value > 0);

  let tickTimer: ReturnType<typeof setInterval> | null = null;
  // Every start and stop takes a new number; a start whose first probe ends
  // after a newer start or stop arms no timer, so none is left running.
  let generation = 0;

  const stabilityLabel = computed(() => labelOf(status.value));
  const displayLatency = computed(() => latencyText(latencyMs.value, status.value));

  function clearTick() {
    if (tickTimer !== null) {
      clearInterval(tickTimer);
      tickTimer = null;
    }
  }

  function applyHealth(health: NetworkHealth) {
    status.value = health.status;
    latencyMs.value = health.latencyMs ?? null;
    avgLatencyMs.value = health.avgLatencyMs ?? null;
    stabilityScore.value = health.stabilityScore ?? 0;
    isActive.value = Boolean(health.isActive);
    samples.value = (health.samples ?? []).map((sample) => (sample.success ? sample.latencyMs : -1));
    lastCheckedAt.value = health.lastCheckedAt ?? null;
    lastError.value = health.lastError ?? null;
    errorCategory.value = health.errorCategory ?? null;
    statusCode.value = health.statusCode ?? null;
    checkedUrl.value = health.checkedUrl ?? null;
    videoEndpoint.value = health.videoEndpoint ?? null;
    recommendation.value = health.recommendation ?? null;
  }

  async function startMonitoring(): Promise<void> {
    const mine = ++generation;
    clearTick();
    try {
      await invokeCommand('start_network_monitor');
    } catch {
      if (mine !== generation) return;
      status.value = 'unconfigured';
      recommendation.value = NO_KEY_RECOMMENDATION;
      return;
    }
    if (mine !== generation) return;
    isActive.value = true;
    status.value = 'checking';
    await probeNow();
    if (mine !== generation) return;
    clearTick();
    tickTimer = setInterval(() => {
      void tick();
    }, HEALTH_TICK_MS);
  }

  async function stopMonitoring(): Promise<void> {
    generation += 1;
    clearTick();
    invokeCommand('stop_network_monitor').catch(() => {});
    isActive.value = false;
  }

  async function probeNow(): Promise<void> {
    inFlight.value += 1;
    try {
      applyHealth(await invokeCommand<NetworkHealth>('probe_network_now'));
    } catch {
      status.value = 'checkFailed';
      recommendation.value = PROBE_FAILED_RECOMMENDATION;
    } finally {
      inFlight.value -= 1;
    }
  }

  async function tick(): Promise<void> {
    inFlight.value += 1;
    try {
      applyHealth(await invokeCommand<NetworkHealth>('get_network_health'));
    } catch {
      status.value = 'unconfigured';
      recommendation.value = NOT_IN_DESKTOP_RECOMMENDATION;
    } finally {
      inFlight.value -= 1;
    }
  }

  return {
    status,
    latencyMs,
    avgLatencyMs,
    stabilityScore,
    samples,
    lastCheckedAt,
    lastError,
    errorCategory,
    statusCode,
    checkedUrl,
    videoEndpoint,
    recommendation,
    isActive,
    checking,
    stabilityLabel,
    displayLatency,
    startMonitoring,
    stopMonitoring,
    probeNow,
    tick,
    applyHealth,
  };
});
