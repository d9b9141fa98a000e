import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NOT_IN_DESKTOP_MESSAGE,
  errorMessage,
  invoke,
  isAppError,
  isDesktopRuntime,
  listen,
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
    await expect(invoke('get_app_info')).rejects.toThrow(NOT_IN_DESKTOP_MESSAGE);
    await expect(listen('generation://job-updated', () => {})).rejects.toThrow(NOT_IN_DESKTOP_MESSAGE);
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
    await invoke('list_jobs_page', args);
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(shell.invoke).toHaveBeenCalledWith('list_jobs_page', sent);
  });

  it.each([
    ['a JSON answer', { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'https://api.example.test/v1' }],
    ['raw file bytes', new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer],
    ['a null answer', null],
  ])('resolves with %s unchanged', async (_name, answer) => {
    installShell({ invoke: vi.fn().mockResolvedValue(answer) });
    await expect(invoke('whatever')).resolves.toBe(answer);
  });

  it.each([
    ['an AppError object', { code: 'database_error', message: '数据库操作失败: locked', detail: null }],
    ['a plain message text', '读取设置文件失败: denied'],
  ])('rejects with %s unchanged', async (_name, rejection) => {
    installShell({ invoke: vi.fn().mockRejectedValue(rejection) });
    const failure = await invoke('get_settings').then(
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
    const pending = invoke('get_app_info');
    expect(pending).toBeInstanceOf(Promise);
    await expect(pending).rejects.toBe(boom);
  });

  it('calls the shell once per invocation, with no retry after a failure', async () => {
    const shell = installShell({ invoke: vi.fn().mockRejectedValue({ code: 'network_error', message: 'x', detail: null }) });
    await expect(invoke('probe_network_now')).rejects.toBeTruthy();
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
    const stop = await listen('generation://job-updated', handler);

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
  ])('errorMessage(%j) is %s', (value, expected) => {
    expect(errorMessage(value)).toBe(expected);
  });
});
