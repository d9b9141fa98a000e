import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import type { TavikShell } from '../../src/bridge';
import { createAppRouter } from '../../src/router';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { useNetworkStore } from '../../src/stores/network';
import { defaultPublicSettings } from '../../src/stores/settingsDefaults';
import type { PublicSettings, TestConnectionResult } from '../../src/types';
import SettingsView from '../../src/views/SettingsView.vue';
import { failureHints } from '../../src/views/settingsOnboarding';
import { routeReached } from '../support/routeReached';

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

const STORED: PublicSettings = {
  ...defaultPublicSettings(),
  hasApiKey: true,
  apiKeyHint: '••••abcd',
  effectiveOutputDir: '/data/Tavik/output',
};

function ok(status = 200): TestConnectionResult {
  return {
    reachable: true,
    authenticated: status >= 200 && status < 300,
    statusCode: status,
    checkedUrl: 'https://api.tavikai.example/v1/models',
    message: status === 200 ? 'Tavik API Gateway 可访问，认证看起来有效。' : 'Tavik API Gateway 可访问，但 API Key 未通过认证。',
  };
}

function installShell(table: Answers) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const answer = table[command];
    if (!answer) throw new Error(`Command ${command} not found`);
    return answer(args);
  });
  window.__TAVIK_SHELL__ = { invoke, listen: vi.fn(() => () => {}) } as unknown as TavikShell;
  return invoke;
}

function baseAnswers(settings: PublicSettings, overrides: Answers = {}): Answers {
  return {
    get_settings: () => settings,
    save_settings: (args) => {
      const input = args.input as Record<string, unknown>;
      return { ...settings, ...input, hasApiKey: settings.hasApiKey || Boolean(input.apiKey), apiKeyHint: '••••wxyz' };
    },
    test_tavik_connection: () => ok(),
    start_network_monitor: () => null,
    stop_network_monitor: () => null,
    probe_network_now: () => ({ status: 'stable', samples: [], stabilityScore: 100, isActive: true }),
    ...overrides,
  };
}

async function mountView(path: string) {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  await router.isReady();
  const wrapper = mount(SettingsView, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router };
}

function sent(invoke: ReturnType<typeof installShell>, command: string) {
  return invoke.mock.calls.filter((call) => call[0] === command).map((call) => call[1]);
}

beforeEach(() => {
  setActivePinia(createPinia());
  document.body.innerHTML = '';
});
afterEach(() => {
  useNetworkStore().stopMonitoring();
  delete window.__TAVIK_SHELL__;
});

describe('failure hints', () => {
  const result = (overrides: Partial<TestConnectionResult>): TestConnectionResult => ({ ...ok(), ...overrides });
  it.each([
    ['  ', null, null, 1, '请粘贴完整的 API Key'],
    ['k', result({ authenticated: false, statusCode: 401 }), null, 2, '密钥无效'],
    ['k', result({ authenticated: null, statusCode: 403 }), null, 2, '密钥无效'],
    ['k', result({ reachable: false, authenticated: null, statusCode: null, message: 'request Timeout' }), null, 2, '网络响应较慢'],
    ['k', null, '连接被拒绝', 2, '检查当前网络'],
    ['k', result({ reachable: false, authenticated: null, statusCode: null, message: 'Network unreachable' }), null, 2, '检查当前网络'],
    ['k', null, '参数无效', 3, '确认 API Key 完整'],
  ])('key %j, result %j, error %j -> %i hints starting %s', (key, res, error, count, first) => {
    const hints = failureHints(key, res, error);
    expect(hints).toHaveLength(count);
    expect(hints[0]).toContain(first);
  });
});

describe('normal mode', () => {
  it.each([
    ['an empty key field sends no apiKey', '', undefined],
    ['a key with blanks is sent trimmed', '  sk-new-key  ', 'sk-new-key'],
  ])('saving: %s', async (_name, typed, expected) => {
    const invoke = installShell(baseAnswers(STORED));
    const { wrapper } = await mountView('/settings');
    expect(wrapper.get('[data-testid="key-status"]').text()).toBe('已保存 ••••abcd');
    expect(wrapper.get('[data-testid="output-caption"]').text()).toBe('/data/Tavik/output');
    await wrapper.get('[data-testid="api-key-input"]').setValue(typed);
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    const [args] = sent(invoke, 'save_settings') as [{ input: Record<string, unknown> }];
    expect(args.input.apiKey).toBe(expected);
    expect('apiKey' in args.input).toBe(expected !== undefined);
    expect(Object.keys(args.input).length).toBe(expected === undefined ? 9 : 10);
    expect(wrapper.get('[data-testid="saved-text"]').text()).toBe('设置已保存。');
    expect((wrapper.get('[data-testid="api-key-input"]').element as HTMLInputElement).value).toBe('');
    expect(sent(invoke, 'start_network_monitor')).toHaveLength(1);
  });

  it('a refused save shows the message and keeps the typed key', async () => {
    installShell(baseAnswers(STORED, { save_settings: () => { throw '视频轮询间隔不能小于 2 秒'; } }));
    const { wrapper } = await mountView('/settings');
    await wrapper.get('[data-testid="api-key-input"]').setValue('sk-x');
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(wrapper.get('[data-testid="settings-error"]').text()).toBe('视频轮询间隔不能小于 2 秒');
    expect(wrapper.find('[data-testid="saved-text"]').exists()).toBe(false);
    expect((wrapper.get('[data-testid="api-key-input"]').element as HTMLInputElement).value).toBe('sk-x');
  });

  it('"不限制" and the minutes field follow each other', async () => {
    installShell(baseAnswers(STORED));
    const { wrapper } = await mountView('/settings');
    const box = wrapper.get('[data-testid="no-limit"]');
    const minutes = wrapper.get('[data-testid="sync-limit-input"]');
    expect((box.element as HTMLInputElement).checked).toBe(true);
    expect(minutes.attributes('disabled')).toBeDefined();
    await box.setValue(false);
    expect((minutes.element as HTMLInputElement).value).toBe('120');
    expect(minutes.attributes('required')).toBeDefined();
    await minutes.setValue('0');
    expect((box.element as HTMLInputElement).checked).toBe(true);
    expect(minutes.attributes('disabled')).toBeDefined();
  });

  it('restoring the default models changes the form only', async () => {
    const invoke = installShell(baseAnswers({ ...STORED, defaultImageModel: 'old-image', defaultVideoModel: 'old-video' }));
    const { wrapper } = await mountView('/settings');
    expect((wrapper.get('[data-testid="image-model-input"]').element as HTMLInputElement).value).toBe('old-image');
    await wrapper.get('[data-testid="restore-models"]').trigger('click');
    expect((wrapper.get('[data-testid="image-model-input"]').element as HTMLInputElement).value).toBe('tavik-image-2.1-flash');
    expect((wrapper.get('[data-testid="video-model-input"]').element as HTMLInputElement).value).toBe('tavik-video-v2.0');
    expect(sent(invoke, 'save_settings')).toHaveLength(0);
  });

  it.each([
    ['an empty key field and a stored key restarts monitoring', '', 1, undefined],
    ['a typed key does not touch monitoring', ' sk-typed ', 0, 'sk-typed'],
  ])('testing with %s', async (_name, typed, starts, key) => {
    const invoke = installShell(baseAnswers(STORED));
    const { wrapper } = await mountView('/settings');
    await wrapper.get('[data-testid="api-key-input"]').setValue(typed);
    await wrapper.get('[data-testid="test-connection"]').trigger('click');
    await flushPromises();
    const [args] = sent(invoke, 'test_tavik_connection') as [{ input: Record<string, unknown> }];
    expect(args.input).toEqual(key ? { apiBaseUrl: STORED.apiBaseUrl, apiKey: key } : { apiBaseUrl: STORED.apiBaseUrl });
    expect(sent(invoke, 'start_network_monitor')).toHaveLength(starts);
    expect(wrapper.get('[data-testid="connection-result"]').text()).toContain('可访问');
    expect(wrapper.get('[data-testid="connection-result"] .badge').classes()).toEqual(['badge', 'success']);
  });
});

describe('onboarding mode', () => {
  const NO_KEY = { ...defaultPublicSettings(), effectiveOutputDir: '' };

  it('an empty key sends nothing and shows the single paste hint', async () => {
    const invoke = installShell(baseAnswers(NO_KEY));
    const { wrapper } = await mountView('/settings?onboarding=api-key');
    expect(document.activeElement).toBe(wrapper.get('[data-testid="api-key-input"]').element);
    expect(wrapper.get('[data-testid="output-caption"]').text()).toBe('应用数据目录');
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(wrapper.get('[data-testid="onboarding-message"]').text()).toBe('请先粘贴刚刚创建的 Tavik API Key。');
    expect(wrapper.findAll('[data-testid="failure-hints"] li').map((li) => li.text())).toEqual([
      '请粘贴完整的 API Key，注意不要包含前后空格。',
    ]);
    expect(invoke.mock.calls.map((call) => call[0])).toEqual(['get_settings']);
  });

  it('once the settings are read the key field takes the focus, but not from a control of the view the user went on to', async () => {
    let read!: (settings: PublicSettings) => void;
    installShell(baseAnswers(NO_KEY, { get_settings: () => new Promise<PublicSettings>((resolve) => (read = resolve)) }));
    const { wrapper } = await mountView('/settings?onboarding=api-key');
    // The shell gave the key field the focus as the dialog closed; the user tabbed on before the settings came.
    const summary = wrapper.get('summary').element as HTMLElement;
    summary.focus();
    read(NO_KEY);
    await flushPromises();
    expect(document.activeElement).toBe(summary);

    // Opened with the focus nowhere, the view hands it to the key field once the settings are read.
    wrapper.unmount();
    installShell(baseAnswers(NO_KEY, { get_settings: () => new Promise<PublicSettings>((resolve) => (read = resolve)) }));
    const again = await mountView('/settings?onboarding=api-key');
    expect(document.activeElement).toBe(document.body);
    read(NO_KEY);
    await flushPromises();
    expect(document.activeElement).toBe(again.wrapper.get('[data-testid="api-key-input"]').element);
  });

  it.each([
    ['a refused key', ok(401), 2],
    ['an unreachable service', { ...ok(), reachable: false, authenticated: null, statusCode: null, message: '网络请求失败: timeout' }, 2],
  ])('%s leads to the failure box and nothing is saved', async (_name, result, hintCount) => {
    const invoke = installShell(baseAnswers(NO_KEY, { test_tavik_connection: () => result }));
    const { wrapper } = await mountView('/settings?onboarding=api-key');
    await wrapper.get('[data-testid="api-key-input"]').setValue('sk-bad');
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(wrapper.get('[data-testid="onboarding-message"]').text()).toBe(result.message);
    expect(wrapper.findAll('[data-testid="failure-hints"] li')).toHaveLength(hintCount);
    expect(wrapper.get('[data-testid="failure-details"]').text()).toContain(`状态码：${result.statusCode ?? '无'}`);
    expect(sent(invoke, 'save_settings')).toHaveLength(0);
    expect(wrapper.find('[data-testid="connection-result"]').exists()).toBe(false);
  });

  it('a passing key is saved; the card is finished and no save button is left', async () => {
    const invoke = installShell(baseAnswers(NO_KEY));
    const { wrapper, router } = await mountView('/settings?onboarding=api-key');
    await wrapper.get('[data-testid="api-key-input"]').setValue(' sk-good ');
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(sent(invoke, 'test_tavik_connection')).toEqual([{ input: { apiBaseUrl: NO_KEY.apiBaseUrl, apiKey: 'sk-good' } }]);
    expect((sent(invoke, 'save_settings')[0] as { input: { apiKey: string } }).input.apiKey).toBe('sk-good');
    expect(wrapper.get('[data-testid="onboarding-card"]').classes()).toContain('state-success');
    expect(wrapper.find('[data-testid="connection-result"]').exists()).toBe(true);
    expect(wrapper.find('button[type=submit]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="key-status"]').text()).toBe('已保存 ••••wxyz');
    await wrapper.get('[data-testid="start-creating"]').trigger('click');
    await routeReached(router, '/create?mode=text-to-image');
  });

  it('the pressed button is held while it works, a press meanwhile sends nothing, and "开始创作" takes the focus when it goes', async () => {
    let answer!: (result: TestConnectionResult) => void;
    const invoke = installShell(
      baseAnswers(NO_KEY, {
        test_tavik_connection: () =>
          new Promise<TestConnectionResult>((resolve) => {
            answer = resolve;
          }),
      }),
    );
    const { wrapper } = await mountView('/settings?onboarding=api-key');
    await wrapper.get('[data-testid="api-key-input"]').setValue('sk-good');
    const submit = wrapper.get('[data-testid="onboarding-submit"]');
    (submit.element as HTMLButtonElement).focus();
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(submit.attributes('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(submit.element);
    await wrapper.get('form').trigger('submit');
    await flushPromises();
    expect(sent(invoke, 'test_tavik_connection')).toHaveLength(1);
    answer(ok());
    await flushPromises();
    expect(wrapper.find('[data-testid="onboarding-submit"]').exists()).toBe(false);
    expect(document.activeElement).toBe(wrapper.get('[data-testid="start-creating"]').element);
  });

  it('leaving the onboarding keeps the typed key and shows the normal buttons', async () => {
    installShell(baseAnswers(NO_KEY));
    const { wrapper, router } = await mountView('/settings?onboarding=api-key');
    await wrapper.get('[data-testid="api-key-input"]').setValue('sk-half');
    await wrapper.get('[data-testid="leave-onboarding"]').trigger('click');
    await routeReached(router, '/settings');
    await flushPromises();
    expect(wrapper.find('[data-testid="save-settings"]').exists()).toBe(true);
    expect((wrapper.get('[data-testid="api-key-input"]').element as HTMLInputElement).value).toBe('sk-half');
  });
});

describe('what each press says', () => {
  const refused = () => {
    throw '默认输出目录必须是绝对路径';
  };
  const answer = (result: TestConnectionResult) => () => result;
  it.each<[string, string, string, Answers, { key?: string }, [string, string]]>([
    ['保存设置', '/settings', 'save-settings', {}, {}, ['设置已保存。', '']],
    ['保存设置 refused', '/settings', 'save-settings', { save_settings: refused }, {}, ['', '默认输出目录必须是绝对路径']],
    ['测试连接 passing', '/settings', 'test-connection', {}, {}, ['可访问：Tavik API Gateway 可访问，认证看起来有效。', '']],
    ['测试连接 with a refused key', '/settings', 'test-connection', { test_tavik_connection: answer(ok(401)) }, {}, ['', '可访问：Tavik API Gateway 可访问，但 API Key 未通过认证。']],
    [
      '测试连接 with no answer',
      '/settings',
      'test-connection',
      { test_tavik_connection: answer({ ...ok(), reachable: false, authenticated: null, statusCode: null, message: '' }) },
      {},
      ['', '不可访问'],
    ],
    ['测试连接 failing', '/settings', 'test-connection', { test_tavik_connection: refused }, {}, ['', '默认输出目录必须是绝对路径']],
    ['保存并测试连接 with a refused key', '/settings?onboarding=api-key', 'onboarding-submit', { test_tavik_connection: answer(ok(401)) }, { key: 'sk-bad' }, ['', '连接未通过：Tavik API Gateway 可访问，但 API Key 未通过认证。']],
    // The card that reads "已点亮" takes the focus's successor, "开始创作"; nothing is said.
    ['保存并测试连接 with a passing key', '/settings?onboarding=api-key', 'onboarding-submit', {}, { key: 'sk-good' }, ['', '']],
  ])('%s', async (_, path, button, overrides, typed, [polite, assertive]) => {
    installShell(baseAnswers(STORED, overrides));
    const { wrapper } = await mountView(path);
    const announcer = useAnnouncerStore();
    if (typed.key) await wrapper.get('[data-testid="api-key-input"]').setValue(typed.key);
    const target = wrapper.get(`[data-testid="${button}"]`);
    if (target.attributes('type') === 'submit') await wrapper.get('form').trigger('submit');
    else await target.trigger('click');
    await flushPromises();
    expect([announcer.polite, announcer.assertive]).toEqual([polite, assertive]);
    wrapper.unmount();
  });
});
