import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import GenerationOutputPreview from '../../src/components/GenerationOutputPreview.vue';
import type { GenerationOutput } from '../../src/types';
import { installFakeShell } from '../support/fakeShell';

function output(overrides: Partial<GenerationOutput> = {}): GenerationOutput {
  return {
    id: 'out-1',
    jobId: 'job-1',
    outputType: 'image',
    remoteUrl: 'https://cdn.test/a.png',
    localPath: null,
    thumbnailPath: null,
    metadata: null,
    createdAt: '2026-12-13T10:00:00+00:00',
    ...overrides,
  };
}

let created: string[];
let revoked: string[];

beforeEach(() => {
  created = [];
  revoked = [];
  let n = 0;
  // jsdom has no object URLs; these count what the preview makes and frees.
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:test/${++n}`;
    created.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => {
    revoked.push(url);
  });
});

afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

describe('GenerationOutputPreview', () => {
  it('shows a local file through an object URL with the badge, link and path', async () => {
    const shell = installFakeShell({ load_output_asset: () => new ArrayBuffer(4) });
    const wrapper = mount(GenerationOutputPreview, { props: { output: output({ localPath: '/out/images/a.JPG' }) } });
    await flushPromises();
    expect(shell.invoke).toHaveBeenCalledWith('load_output_asset', { localPath: '/out/images/a.JPG' });
    expect(wrapper.get('img').attributes('src')).toBe('blob:test/1');
    expect(wrapper.find('[data-testid="output-local-badge"]').exists()).toBe(true);
    expect(wrapper.get('[data-testid="output-remote-link"]').attributes('href')).toBe('https://cdn.test/a.png');
    expect(wrapper.get('.output-local-path').text()).toBe('/out/images/a.JPG');
    wrapper.unmount();
    expect(revoked).toEqual(['blob:test/1']);
  });

  it('in the desktop client the remote link opens through the opener and shows its failure in Chinese', async () => {
    const shell = installFakeShell();
    const wrapper = mount(GenerationOutputPreview, { props: { output: output() }, attachTo: document.body });
    await flushPromises();
    const link = wrapper.get('[data-testid="output-remote-link"]').element as HTMLAnchorElement;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    // The window does not also open it on its own.
    expect(click.defaultPrevented).toBe(true);
    const call = shell.take('plugin:opener|open_url');
    expect(call.args).toEqual({ url: 'https://cdn.test/a.png' });
    call.reject('Failed to open https://cdn.test/a.png: Operation not supported');
    await flushPromises();
    expect(wrapper.get('[data-testid="output-link-error"]').text()).toBe('打开远程资源失败: 系统无法打开: Operation not supported');

    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    shell.take('plugin:opener|open_url').resolve(null);
    await flushPromises();
    expect(wrapper.find('[data-testid="output-link-error"]').exists()).toBe(false);
    wrapper.unmount();
  });

  it('in a plain browser the link keeps its own new tab', async () => {
    const wrapper = mount(GenerationOutputPreview, { props: { output: output() }, attachTo: document.body });
    await flushPromises();
    let stoppedByPage: boolean | null = null;
    // Registered after the page's own handler: it sees what that one did, then
    // keeps jsdom from trying to follow the link.
    wrapper.get('[data-testid="output-remote-link"]').element.addEventListener('click', (event) => {
      stoppedByPage = event.defaultPrevented;
      event.preventDefault();
    });
    wrapper.get('[data-testid="output-remote-link"]').element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(stoppedByPage).toBe(false);
    wrapper.unmount();
  });

  it.each([
    ['image', 'https://cdn.test/a.png', 'img', 'output-image-failed', '预览图片加载失败。'],
    ['video', 'https://cdn.test/a.mp4', 'video', 'output-video-failed', '预览视频加载失败。'],
  ] as const)(
    '%s: a file the engine cannot load is a line in its place, with no full-screen button; the next output tries again',
    async (outputType, remoteUrl, tag, failedId, line) => {
      const wrapper = mount(GenerationOutputPreview, {
        props: { output: output({ outputType, remoteUrl }), showFullscreen: true },
      });
      await flushPromises();
      await wrapper.get(tag).trigger('error');
      expect(wrapper.find(tag).exists()).toBe(false);
      expect(wrapper.get(`[data-testid="${failedId}"]`).text()).toBe(line);
      expect(wrapper.find('.preview-fullscreen').exists()).toBe(false);
      expect(wrapper.find('[data-testid="output-remote-link"]').exists()).toBe(true);
      await wrapper.setProps({ output: output({ id: 'out-2', outputType, remoteUrl }) });
      await flushPromises();
      expect(wrapper.get(tag).attributes('src')).toBe(remoteUrl);
      expect(wrapper.find(`[data-testid="${failedId}"]`).exists()).toBe(false);
    },
  );

  it('falls back to the remote file with the failure line when the local read fails', async () => {
    installFakeShell({
      load_output_asset: () => {
        throw { code: 'invalid_request', message: '请求的文件不在 Tavik Oculo 图片或视频输出目录中', detail: null };
      },
    });
    const wrapper = mount(GenerationOutputPreview, { props: { output: output({ localPath: '/etc/passwd' }) } });
    await flushPromises();
    expect(wrapper.get('img').attributes('src')).toBe('https://cdn.test/a.png');
    expect(wrapper.get('[data-testid="output-error"]').text()).toBe(
      '本地预览失败：请求的文件不在 Tavik Oculo 图片或视频输出目录中',
    );
  });

  it.each([
    ['javascript:alert(document.domain)'],
    ['/relative/a.png'],
    [null],
  ])('never uses the remote address %j as a link or source', async (remoteUrl) => {
    installFakeShell();
    const wrapper = mount(GenerationOutputPreview, { props: { output: output({ remoteUrl }) } });
    await flushPromises();
    expect(wrapper.find('img').exists()).toBe(false);
    expect(wrapper.find('a').exists()).toBe(false);
    expect(wrapper.get('[data-testid="output-none"]').text()).toBe('当前输出没有可预览资源。');
  });

  it('drops a load that finishes after the output changed and frees its object URL at once', async () => {
    const shell = installFakeShell();
    const wrapper = mount(GenerationOutputPreview, { props: { output: output({ id: 'a', localPath: '/out/a.png' }) } });
    await flushPromises();
    await wrapper.setProps({ output: output({ id: 'b', localPath: '/out/b.png' }) });
    await flushPromises();
    const second = shell.take('load_output_asset');
    const first = shell.take('load_output_asset');
    expect(second.args).toEqual({ localPath: '/out/a.png' });
    // The newer load answers first, the older one late.
    first.resolve(new ArrayBuffer(2));
    await flushPromises();
    second.resolve(new ArrayBuffer(1));
    await flushPromises();
    expect(wrapper.get('img').attributes('src')).toBe('blob:test/1');
    expect(revoked).toEqual(['blob:test/2']);
    wrapper.unmount();
    expect(revoked).toEqual(['blob:test/2', 'blob:test/1']);
  });

  it('frees a load that finishes after the preview went away', async () => {
    const shell = installFakeShell();
    const wrapper = mount(GenerationOutputPreview, { props: { output: output({ localPath: '/out/a.mp4', outputType: 'video' }) } });
    await flushPromises();
    wrapper.unmount();
    shell.take('load_output_asset').resolve(new ArrayBuffer(1));
    await flushPromises();
    expect(created).toEqual(['blob:test/1']);
    expect(revoked).toEqual(['blob:test/1']);
  });

  it('reloads from the local file once a download fills the path', async () => {
    installFakeShell({ load_output_asset: () => new ArrayBuffer(1) });
    const wrapper = mount(GenerationOutputPreview, { props: { output: output() } });
    await flushPromises();
    expect(wrapper.get('img').attributes('src')).toBe('https://cdn.test/a.png');
    expect(wrapper.find('[data-testid="output-local-badge"]').exists()).toBe(false);
    await wrapper.setProps({ output: output({ localPath: '/out/a.png' }) });
    await flushPromises();
    expect(wrapper.get('img').attributes('src')).toBe('blob:test/1');
  });
});
