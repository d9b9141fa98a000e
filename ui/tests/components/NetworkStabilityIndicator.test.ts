import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import NetworkStabilityIndicator from '../../src/components/NetworkStabilityIndicator.vue';
import { useNetworkStore } from '../../src/stores/network';
import type { NetworkHealth } from '../../src/types';

function health(overrides: Partial<NetworkHealth>): NetworkHealth {
  return {
    status: 'stable',
    latencyMs: 0,
    avgLatencyMs: 12,
    stabilityScore: 70,
    samples: [],
    isActive: true,
    lastCheckedAt: null,
    lastError: null,
    errorCategory: null,
    statusCode: null,
    checkedUrl: null,
    videoEndpoint: null,
    recommendation: null,
    ...overrides,
  };
}

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  document.body.innerHTML = '';
});

function mountWith(overrides: Partial<NetworkHealth>) {
  useNetworkStore().applyHealth(health(overrides));
  return mount(NetworkStabilityIndicator, { attachTo: document.body });
}

describe('NetworkStabilityIndicator', () => {
  it.each([
    [{ status: 'stable' as const, latencyMs: 0 }, '连接良好 · <1ms', 'stable'],
    [{ status: 'authFailed' as const, latencyMs: 0 }, '认证失败', 'disconnected'],
    [{ status: 'checkFailed' as const, latencyMs: 80 }, '检测失败', 'unstable'],
    [{ status: 'unconfigured' as const, latencyMs: null }, '未配置 API Key', ''],
  ])('%j has the tooltip %s and the class %s', (overrides, title, cls) => {
    const wrapper = mountWith(overrides);
    const button = wrapper.get('[data-testid="net-indicator"]');
    expect(button.attributes('title')).toBe(title);
    expect(button.classes().filter((c) => c !== 'net-indicator')).toEqual(cls ? [cls] : []);
    wrapper.unmount();
  });

  it('the drop-down shows the figures, hides empty rows and closes on a click elsewhere', async () => {
    const wrapper = mountWith({
      status: 'authFailed',
      latencyMs: 0,
      statusCode: 0,
      recommendation: '检查密钥',
      samples: [
        { latencyMs: 150, success: true },
        { latencyMs: 900, success: false },
      ],
      videoEndpoint: {
        name: 'videos', method: 'GET', url: 'https://x/v1/videos', success: true,
        latencyMs: 20, statusCode: null, errorCategory: null, errorMessage: null,
      },
    });
    await wrapper.get('[data-testid="net-indicator"]').trigger('click');
    const text = wrapper.get('[data-testid="net-dropdown"]').text();
    expect(text).toContain('0ms');
    expect(text).not.toContain('HTTP 状态');
    expect(text).toContain('视频端点可访问');
    expect(wrapper.get('[data-testid="net-diagnosis"]').text()).toBe('检查密钥');
    expect(wrapper.findAll('.net-recommendation')).toHaveLength(1);
    const bars = wrapper.findAll('.net-sample');
    expect(bars.map((bar) => [bar.attributes('title'), (bar.element as HTMLElement).style.height])).toEqual([
      ['150ms', '6px'],
      ['失败', '4px'],
    ]);
    expect(wrapper.get('.net-figures .good').text()).toBe('70');

    await wrapper.get('[data-testid="net-dropdown"]').trigger('click');
    expect(wrapper.find('[data-testid="net-dropdown"]').exists()).toBe(true);
    document.body.click();
    await wrapper.vm.$nextTick();
    expect(wrapper.find('[data-testid="net-dropdown"]').exists()).toBe(false);
    wrapper.unmount();
  });

  it('removes its document listener when unmounted', () => {
    const remove = vi.spyOn(document, 'removeEventListener');
    const wrapper = mountWith({});
    wrapper.unmount();
    expect(remove).toHaveBeenCalledWith('click', expect.any(Function));
  });
});
