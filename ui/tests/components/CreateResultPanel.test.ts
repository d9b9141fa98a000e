import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { defineComponent, h, reactive } from 'vue';
import { createMemoryHistory, createRouter } from 'vue-router';
import CreateResultPanel from '../../src/components/create/CreateResultPanel.vue';
import { useGenerationStore } from '../../src/stores/generation';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { useNetworkStore } from '../../src/stores/network';
import type { GenerationJob, GenerationMode } from '../../src/types';
import { installFakeShell, makeJob } from '../support/fakeShell';

async function mountPanel(mode: GenerationMode, job: GenerationJob | null, auto = {}) {
  const shell = installFakeShell(auto);
  const pinia = createPinia();
  setActivePinia(pinia);
  const store = useGenerationStore();
  store.setActiveMode(mode);
  store.jobsByMode[mode] = job;
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: { template: '<div />' } },
      { path: '/jobs', name: 'jobs', component: { template: '<div />' } },
      { path: '/gallery', name: 'gallery', component: { template: '<div />' } },
    ],
  });
  await router.push('/');
  const state = reactive({ collapsed: false, showDetails: false, taskIdQuery: '' });
  const Host = defineComponent(() => () =>
    h(CreateResultPanel, {
      mode,
      collapsed: state.collapsed,
      showDetails: state.showDetails,
      taskIdQuery: state.taskIdQuery,
      'onUpdate:collapsed': (v: boolean) => (state.collapsed = v),
      'onUpdate:showDetails': (v: boolean) => (state.showDetails = v),
      'onUpdate:taskIdQuery': (v: string) => (state.taskIdQuery = v),
    }),
  );
  const wrapper = mount(Host, { global: { plugins: [pinia, router] } });
  await flushPromises();
  return { shell, store, state, wrapper, router };
}

beforeEach(() => {
  URL.createObjectURL = () => 'blob:x';
  URL.revokeObjectURL = () => {};
});

afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

describe('CreateResultPanel', () => {
  it.each([
    ['draft', null, '准备中', '0%'],
    ['running', 37.5, '生成中', '37.5%'],
  ] as const)('a %s job with progress %s shows %s %s', async (status, progress, label, percent) => {
    const { wrapper } = await mountPanel('text-to-image', makeJob({ status, progress }));
    expect(wrapper.get('[data-testid="result-status"]').text()).toBe(label);
    expect(wrapper.get('[data-testid="result-progress"]').text()).toBe(percent);
  });

  it.each([
    ['download_failed', '重试下载'],
    ['tavik_api_error', '重新生成'],
    [null, '重新生成'],
  ])('an error with code %s offers %s', async (code, label) => {
    const { wrapper } = await mountPanel(
      'text-to-image',
      makeJob({ status: 'failed', error: { code, message: 'x', detail: null } }),
    );
    expect(wrapper.get('[data-testid="result-retry"]').text()).toBe(label);
  });

  it('a picture held inline without a file offers 重试下载, which asks the back end to write it', async () => {
    const held = {
      id: 'o1',
      jobId: 'j1',
      outputType: 'image' as const,
      remoteUrl: null,
      localPath: null,
      thumbnailPath: null,
      metadata: { b64Json: 'iVBORw0KGgo=' },
      createdAt: '2026-12-13T10:00:00+00:00',
    };
    const job = makeJob({ id: 'j1', status: 'succeeded', error: null, outputs: [held] });
    const written = { ...job, outputs: [{ ...held, localPath: '/out/images/a.png', metadata: { b64Json: null } }] };
    const { shell, wrapper } = await mountPanel('text-to-image', job, { retry_job_downloads: () => written });
    const button = wrapper.get('[data-testid="result-retry-downloads"]');
    expect(button.text()).toBe('重试下载');
    await button.trigger('click');
    await flushPromises();
    expect(shell.invoke).toHaveBeenCalledWith('retry_job_downloads', { job });
    expect(wrapper.find('[data-testid="result-retry-downloads"]').exists()).toBe(false);
  });

  it('shows the fixed failure hint while disconnected without advice, none while stable', async () => {
    const { wrapper } = await mountPanel('text-to-image', makeJob({ status: 'failed', error: { code: null, message: 'x', detail: null } }));
    const network = useNetworkStore();
    network.status = 'disconnected';
    network.recommendation = '';
    await flushPromises();
    expect(wrapper.get('.result-error').text()).toContain('当前 Tavik API 连接状态异常，本次失败可能与网络或认证状态有关。');
    network.status = 'stable';
    await flushPromises();
    expect(wrapper.find('.result-error .warning-text').exists()).toBe(false);
  });

  it('shows the raw answer only with the details open', async () => {
    const job = makeJob({
      status: 'succeeded',
      rawResponse: {},
      outputs: [{ id: 'o', jobId: 'j', outputType: 'image', remoteUrl: null, localPath: null, thumbnailPath: null, metadata: null, createdAt: '' }],
    });
    const { wrapper, state } = await mountPanel('text-to-image', job);
    expect(wrapper.find('.result-raw').exists()).toBe(false);
    const details = wrapper.findAll('button').find((b) => b.text() === '查看详情');
    await details!.trigger('click');
    expect(state.showDetails).toBe(true);
    expect(wrapper.get('.result-raw pre').text()).toBe('{}');
  });

  it('has no task query in the image modes', async () => {
    const { wrapper } = await mountPanel('image-to-image', null);
    expect(wrapper.find('[data-testid="result-task-query"]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="result-empty"]').text()).toContain('尚未开始本次创作');
  });

  it('queries another task id first, then polls the job that the query answered', async () => {
    const other = makeJob({ id: 'other', mode: 'text-to-video', status: 'running', tavikTaskId: 'task-2' });
    const { shell, wrapper } = await mountPanel(
      'text-to-video',
      makeJob({ mode: 'text-to-video', status: 'running', tavikTaskId: 'task-1' }),
      { get_video_task_status: () => other },
    );
    await wrapper.get('[data-testid="result-task-query"] input').setValue('  task-2 ');
    await wrapper.get('[data-testid="result-start-sync"]').trigger('click');
    await flushPromises();
    expect(shell.invoke).toHaveBeenCalledWith('get_video_task_status', { input: { taskId: 'task-2' } });
    expect(shell.take('poll_video_task').args).toEqual({ input: { job: other } });
    expect(wrapper.get('[data-testid="result-sync-line"]').text()).toBe('正在自动同步视频任务...');
  });

  it('starts polling its own task at once, and a stop that finds nothing says so', async () => {
    const job = makeJob({ mode: 'text-to-video', status: 'running', tavikTaskId: 'task-1' });
    const { shell, store, wrapper } = await mountPanel('text-to-video', job, {
      stop_video_task_polling: () => ({ stopped: false }),
    });
    await wrapper.get('[data-testid="result-task-query"] input').setValue(' task-1 ');
    await wrapper.get('[data-testid="result-start-sync"]').trigger('click');
    await flushPromises();
    expect(shell.pending('poll_video_task')).toBe(1);
    expect(shell.invoke.mock.calls.some(([name]) => name === 'get_video_task_status')).toBe(false);
    await wrapper.get('[data-testid="result-pause-sync"]').trigger('click');
    await flushPromises();
    expect(store.error).toBe('当前视频任务没有正在运行的轮询。');
    expect(wrapper.get('[data-testid="result-pause-sync"]').attributes('disabled')).toBeUndefined();
  });

  it('shows a stopped synchronisation with its reason and resumes it as the job list does', async () => {
    const stopped = makeJob({
      mode: 'text-to-video',
      status: 'queued',
      tavikTaskId: 'task-9',
      syncStatus: 'sync-error',
      syncMessage: '同步异常：请求超时',
    });
    const { shell, store, wrapper } = await mountPanel('text-to-video', stopped);
    document.body.append(wrapper.element.parentElement ?? wrapper.element);
    const box = wrapper.get('[data-testid="result-sync-stopped"]');
    expect(box.text()).toContain('同步异常');
    expect(wrapper.get('[data-testid="result-sync-stopped-message"]').text()).toBe('同步异常：请求超时');
    expect(wrapper.get('[data-testid="result-status"]').text()).toBe('排队中');
    expect(wrapper.find('[data-testid="result-sync-line"]').exists()).toBe(false);

    // A resume that fails keeps the button, and the focus on it, and says why.
    const button = wrapper.get<HTMLButtonElement>('[data-testid="result-resume-sync"]');
    button.element.focus();
    await button.trigger('click');
    expect(button.text()).toBe('正在恢复...');
    expect(button.attributes('aria-disabled')).toBe('true');
    await button.trigger('click');
    expect(shell.pending('resume_video_task_sync')).toBe(1);
    const first = shell.take('resume_video_task_sync');
    expect(first.args).toEqual({ job: stopped });
    first.reject({ code: 'tavik_api_error', message: '服务暂时不可用' });
    await flushPromises();
    expect(store.error).toBe('服务暂时不可用');
    expect(useAnnouncerStore().assertive).toBe('服务暂时不可用');
    expect(document.activeElement).toBe(button.element);

    // One that succeeds takes the button away with the stop: the focus moves to the control after it.
    await button.trigger('click');
    shell.take('resume_video_task_sync').resolve({ ...stopped, syncStatus: 'auto-syncing', syncMessage: null });
    await flushPromises();
    expect(wrapper.find('[data-testid="result-sync-stopped"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="result-sync-line"]').text()).toBe('正在自动同步视频任务...');
    expect(document.activeElement).toBe(wrapper.get('[data-testid="result-task-query"] summary').element);
    expect(useAnnouncerStore().polite).toBe('已立即同步，自动同步将持续直到任务完成。');
    wrapper.unmount();
  });

  it.each([
    ['paused', 'queued', 'text-to-video'],
    ['sync-error', 'succeeded', 'text-to-video'],
    ['sync-error', 'running', 'text-to-image'],
  ] as const)('shows no stop for a %s synchronisation of a %s %s job', async (syncStatus, status, mode) => {
    const { wrapper } = await mountPanel(mode, makeJob({ mode, status, tavikTaskId: 't', syncStatus, syncMessage: 'x' }));
    expect(wrapper.find('[data-testid="result-sync-stopped"]').exists()).toBe(false);
  });

  it('folds to the toggle alone', async () => {
    const { wrapper, state } = await mountPanel('text-to-image', makeJob());
    const toggle = wrapper.get('[data-testid="result-panel-toggle"]');
    expect(toggle.attributes('aria-label')).toBe('收起本次创作面板');
    await toggle.trigger('click');
    expect(state.collapsed).toBe(true);
    expect(wrapper.get('[data-testid="result-panel-toggle"]').text()).toBe('‹');
    expect(wrapper.find('[data-testid="result-summary"]').exists()).toBe(false);
  });
});
