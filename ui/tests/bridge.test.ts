import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NOT_IN_DESKTOP_MESSAGE,
  CLIPBOARD_UNSUPPORTED_MESSAGE,
  NOT_A_WEB_ADDRESS_MESSAGE,
  assetApi,
  copyText,
  errorDetailLines,
  errorMessage,
  galleryApi,
  invokeCommand,
  jobsApi,
  openExternalUrl,
  windowApi,
  isAppError,
  isDesktopRuntime,
  listenEvent,
  type TavikShell,
} from '../src/bridge';

function installShell(overrides: Partial<TavikShell> = {}) {
  const shell = {
    invoke: vi.fn<TavikShell['invoke']>().mockResolvedValue(null),
    listen: vi.fn<TavikShell['listen']>().mockReturnValue(() => {}),
    ...overrides,
  };
  window.__TAVIK_SHELL__ = shell as TavikShell;
  return shell;
}

afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

describe('outside the desktop shell', () => {
  it.each([
    ['no bridge', undefined],
    ['a bridge without listen', { invoke: () => Promise.resolve(null) }],
    ['a bridge whose invoke is not a function', { invoke: 'x', listen: () => () => {} }],
  ])('%s: nothing is contacted and every call fails with the desktop message', async (_name, global) => {
    if (global !== undefined) window.__TAVIK_SHELL__ = global as unknown as TavikShell;
    expect(isDesktopRuntime()).toBe(false);
    await expect(invokeCommand('get_app_info')).rejects.toThrow(NOT_IN_DESKTOP_MESSAGE);
    await expect(listenEvent('generation://job-updated', () => {})).rejects.toThrow(NOT_IN_DESKTOP_MESSAGE);
  });

  it('the message tells, in Chinese, to start the desktop client', () => {
    expect(NOT_IN_DESKTOP_MESSAGE).toContain('桌面客户端');
  });
});

describe('invoke', () => {
  it.each([
    ['without arguments sends an empty object', undefined, {}],
    ['passes the arguments object as given', { limit: 20, offset: 40 }, { limit: 20, offset: 40 }],
  ])('%s', async (_name, args, sent) => {
    const shell = installShell();
    await invokeCommand('list_jobs_page', args);
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(shell.invoke).toHaveBeenCalledWith('list_jobs_page', sent);
  });

  it.each([
    ['a JSON answer', { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'https://api.example.test/v1' }],
    ['raw file bytes', new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer],
    ['a null answer', null],
  ])('resolves with %s unchanged', async (_name, answer) => {
    installShell({ invoke: vi.fn().mockResolvedValue(answer) });
    await expect(invokeCommand('whatever')).resolves.toBe(answer);
  });

  it.each([
    ['an AppError object', { code: 'database_error', message: '数据库操作失败: locked', detail: null }],
    ['a plain message text', '读取设置文件失败: denied'],
  ])('rejects with %s unchanged', async (_name, rejection) => {
    installShell({ invoke: vi.fn().mockRejectedValue(rejection) });
    const failure = await invokeCommand('get_settings').then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(failure).toBe(rejection);
  });

  it('turns a synchronous throw of the shell into a rejection', async () => {
    const boom = new Error('bridge broke');
    installShell({
      invoke: () => {
        throw boom;
      },
    });
    const pending = invokeCommand('get_app_info');
    expect(pending).toBeInstanceOf(Promise);
    await expect(pending).rejects.toBe(boom);
  });

  it('calls the shell once per invocation, with no retry after a failure', async () => {
    const shell = installShell({ invoke: vi.fn().mockRejectedValue({ code: 'network_error', message: 'x', detail: null }) });
    await expect(invokeCommand('probe_network_now')).rejects.toBeTruthy();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });
});

describe('listen', () => {
  it('hands payloads to the handler and resolves with the shell unsubscribe function', async () => {
    const unsubscribe = vi.fn();
    let delivered: ((payload: unknown) => void) | undefined;
    const shell = installShell({
      listen: vi.fn((_event: string, handler: (payload: unknown) => void) => {
        delivered = handler;
        return unsubscribe;
      }),
    });
    const handler = vi.fn();
    const stop = await listenEvent('generation://job-updated', handler);

    expect(shell.listen).toHaveBeenCalledWith('generation://job-updated', expect.any(Function));
    const job = { id: 'f3b1c2d4-0000-4000-8000-000000000001', status: 'running' };
    delivered?.(job);
    expect(handler).toHaveBeenCalledWith(job);

    stop();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });
});

describe('error texts', () => {
  it.each([
    [{ code: 'invalid_request', message: '提示词不能为空', detail: null }, true],
    [{ code: 'x' }, false],
    [{ code: 1, message: 'x' }, false],
    ['text', false],
    [null, false],
  ])('isAppError(%j) is %s', (value, expected) => {
    expect(isAppError(value)).toBe(expected);
  });

  it.each([
    [{ code: 'invalid_request', message: '提示词不能为空', detail: null }, '提示词不能为空'],
    [new Error('脚本错误'), '脚本错误'],
    ['解析设置文件失败: eof', '解析设置文件失败: eof'],
    [42, '42'],
    [{ message: '没有代码的错误' }, '没有代码的错误'],
    [{ reason: 'odd' }, '{"reason":"odd"}'],
  ])('errorMessage(%j) is %s', (value, expected) => {
    expect(errorMessage(value)).toBe(expected);
  });
});

describe('errorDetailLines', () => {
  it.each([
    ['null', null, ''],
    ['a text', 'boom', ''],
    ['a one-element chain alone', { chain: ['only'] }, ''],
    ['a method without a url', { method: 'GET' }, ''],
    ['a timeout alone', { timeoutSeconds: 60 }, '超时: 60 秒'],
    [
      'a whole request failure',
      {
        method: 'POST',
        url: 'https://api.example.test/v1/images',
        category: 'timeout',
        timeoutSeconds: 60,
        source: 'operation timed out',
        chain: ['request failed', 'operation timed out'],
      },
      '分类: timeout\n请求: POST https://api.example.test/v1/images\n超时: 60 秒\n底层错误: operation timed out\n' +
        '错误链: request failed -> operation timed out',
    ],
    ['fields of the wrong type', { category: 3, timeoutSeconds: '60', source: null }, ''],
  ])('%s', (_name, detail, expected) => {
    expect(errorDetailLines(detail)).toBe(expected);
  });
});

describe('command groups', () => {
  it.each([
    ['jobs without a status filter send no status key', () => jobsApi.listJobsPage(20, 0), 'list_jobs_page', { limit: 20, offset: 0 }],
    ['jobs with a status', () => jobsApi.listJobsPage(20, 40, 'failed'), 'list_jobs_page', { limit: 20, offset: 40, status: 'failed' }],
    ['gallery of both types sends no outputType', () => galleryApi.listItemsPage(12, 0), 'list_gallery_items_page', { limit: 12, offset: 0 }],
    ['gallery of videos', () => galleryApi.listItemsPage(12, 12, 'video'), 'list_gallery_items_page', { limit: 12, offset: 12, outputType: 'video' }],
    ['stats', () => jobsApi.getStats(), 'get_job_stats', {}],
    ['import', () => assetApi.importInputImage('/tmp/a.png'), 'import_input_image', { sourcePath: '/tmp/a.png' }],
    ['output bytes', () => assetApi.loadOutputAsset('/o/a.png'), 'load_output_asset', { localPath: '/o/a.png' }],
    ['minimise', () => windowApi.minimize(), 'plugin:window|minimize', { label: 'main' }],
    ['start dragging', () => windowApi.startDragging(), 'plugin:window|start_dragging', { label: 'main' }],
  ])('%s', async (_name, call, command, args) => {
    // The pages are checked on arrival, so those commands get an answer of the right shape.
    const answers: Record<string, unknown> = {
      list_jobs_page: { items: [], total: 0, limit: 20, offset: 0 },
      list_gallery_items_page: { items: [], total: 0, imageCount: 0, videoCount: 0 },
    };
    const shell = installShell({ invoke: vi.fn<TavikShell['invoke']>(async (name) => answers[name] ?? null) });
    await call();
    expect(shell.invoke).toHaveBeenCalledWith(command, args);
    expect(Object.keys(vi.mocked(shell.invoke).mock.calls[0][1])).toEqual(Object.keys(args));
  });

  it.each([
    ['a cancelled dialog', null, []],
    ['a single path', '/home/u/a.png', ['/home/u/a.png']],
    ['several paths in order', ['/b.png', '/a.webp'], ['/b.png', '/a.webp']],
  ])('the image picker turns %s into a list', async (_name, answer, expected) => {
    const shell = installShell({ invoke: vi.fn().mockResolvedValue(answer) });
    await expect(assetApi.pickInputImages()).resolves.toEqual(expected);
    expect(shell.invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: {
        multiple: true,
        directory: false,
        filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
      },
    });
  });

  it('outside the desktop client the picker fails and the window buttons do nothing', async () => {
    await expect(assetApi.pickInputImages()).rejects.toThrow(NOT_IN_DESKTOP_MESSAGE);
    await expect(windowApi.close()).resolves.toBeUndefined();
  });
});

describe('openExternalUrl', () => {
  it.each(['javascript:alert(1)', 'file:///etc/passwd', '/relative', 'ftp://host/x', ''])(
    'refuses %j without contacting anything',
    async (address) => {
      const shell = installShell();
      const open = vi.spyOn(window, 'open').mockReturnValue(null);
      await expect(openExternalUrl(address)).rejects.toThrow(NOT_A_WEB_ADDRESS_MESSAGE);
      expect(shell.invoke).not.toHaveBeenCalled();
      expect(open).not.toHaveBeenCalled();
    },
  );

  it('inside the desktop client asks the opener', async () => {
    const shell = installShell();
    await openExternalUrl('https://tavikai.example/keys');
    expect(shell.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://tavikai.example/keys' });
  });

  it('in a browser opens a new window without a way back to the page', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternalUrl('https://tavikai.example/');
    expect(open).toHaveBeenCalledWith('https://tavikai.example/', '_blank', 'noopener,noreferrer');
  });
});

describe('copyText', () => {
  it('fails with its own text when the page has no clipboard writing', async () => {
    const original = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    try {
      await expect(copyText('x')).rejects.toThrow(CLIPBOARD_UNSUPPORTED_MESSAGE);
    } finally {
      if (original) Object.defineProperty(navigator, 'clipboard', original);
      else delete (navigator as unknown as Record<string, unknown>).clipboard;
    }
  });

  it('passes the clipboard failure on', async () => {
    const denied = new Error('denied');
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn().mockRejectedValue(denied) }, configurable: true });
    try {
      await expect(copyText('x')).rejects.toBe(denied);
    } finally {
      delete (navigator as unknown as Record<string, unknown>).clipboard;
    }
  });
});
