import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { updateDialogTitle, updateButtonState } from '../../src/components/updateDialogText';
import { progressPercent, readDownloadEvent, updateErrorText } from '../../src/stores/updateProgress';
import { BROWSER_UPDATE_UNSUPPORTED, useUpdaterStore } from '../../src/stores/updater';
import { installFakeShell } from '../support/fakeShell';

const UPDATE = { rid: 7, currentVersion: '0.2.10', version: '0.3.0', date: '2026-12-01', body: '  修复\n新增  ' };

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

describe('update failure texts', () => {
  it.each([
    ['Updater endpoint is not set', '当前构建未配置更新通道。请使用带更新配置的正式安装包。'],
    ['invalid PUBKEY', '当前构建未配置更新通道。请使用带更新配置的正式安装包。'],
    ['endpoint timeout', '当前构建未配置更新通道。请使用带更新配置的正式安装包。'],
    ['Operation Timeout', '连接更新服务器超时，请检查网络后重试。'],
    ['the request timed out', '连接更新服务器超时，请检查网络后重试。'],
    ['DNS lookup failed', '暂时无法连接更新服务器，请检查网络后重试。'],
    ['error sending request', '暂时无法连接更新服务器，请检查网络后重试。'],
    ['signature mismatch', 'signature mismatch'],
    ['', '检查更新失败，请稍后重试。'],
  ])('%j', (message, expected) => {
    expect(updateErrorText(message)).toBe(expected);
    expect(updateErrorText(new Error(message))).toBe(expected);
  });

  it('reads the message of an error object', () => {
    expect(updateErrorText({ code: 'x', message: 'network down' })).toBe('暂时无法连接更新服务器，请检查网络后重试。');
  });
});

describe('download progress', () => {
  it.each([
    [0, null, null],
    [3, 0, null],
    [3, 4, 75],
    [1, 8, 13],
    [1, 3, 33],
    [9, 8, 100],
  ])('%i of %j bytes is %j percent', (done, total, expected) => {
    expect(progressPercent(done, total)).toBe(expected);
  });

  it.each([
    [{ event: 'Started', data: { contentLength: 4 } }, { kind: 'started', totalBytes: 4 }],
    [{ event: 'Started', data: {} }, { kind: 'started', totalBytes: null }],
    [{ event: 'Started' }, { kind: 'started', totalBytes: null }],
    [{ event: 'Progress', data: { chunkLength: 3 } }, { kind: 'progress', chunkLength: 3 }],
    [{ event: 'Finished' }, { kind: 'installing' }],
    [null, { kind: 'installing' }],
  ])('event %j', (payload, expected) => {
    expect(readDownloadEvent(payload)).toEqual(expected);
  });
});

describe('dialog texts', () => {
  it.each([
    ['checking', '正在检查更新'],
    ['available', '发现新版本 v0.3.0'],
    ['up-to-date', '当前已是最新版本'],
    ['downloading', '正在下载更新'],
    ['installing', '正在安装更新'],
    ['error', '暂时无法检查更新'],
    ['unsupported', '暂时无法检查更新'],
    ['idle', '软件更新'],
  ] as const)('title in %s', (status, expected) => {
    expect(updateDialogTitle(status, '0.3.0')).toBe(expected);
  });

  it.each([
    ['checking', { label: '正在检查…', enabled: false }],
    ['available', { label: '更新到 v0.3.0', enabled: true }],
    ['downloading', { label: '更新到 v0.3.0', enabled: true }],
    ['installing', { label: '更新到 v0.3.0', enabled: true }],
    ['up-to-date', { label: '检查更新', enabled: true }],
    ['error', { label: '检查更新', enabled: true }],
    ['idle', { label: '检查更新', enabled: true }],
  ] as const)('about button in %s', (status, expected) => {
    expect(updateButtonState(status, '0.3.0')).toEqual(expected);
  });
});

describe('updater store', () => {
  it('a silent check that finds an update keeps the dialog hidden, and opening it asks nothing more', async () => {
    const shell = installFakeShell({ 'plugin:updater|check': () => UPDATE });
    const updater = useUpdaterStore();
    await updater.checkForUpdates({ showDialog: false, silent: true });
    expect([updater.status, updater.dialogVisible, updater.availableVersion, updater.hasUpdate]).toEqual([
      'available',
      false,
      '0.3.0',
      true,
    ]);
    expect(updater.releaseNotes).toBe('修复\n新增');
    expect(shell.invoke).toHaveBeenCalledWith('plugin:updater|check', { timeout: 10_000 });
    await updater.openDialog();
    expect(updater.dialogVisible).toBe(true);
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['finds nothing', () => null, 'up-to-date', null],
    ['fails', () => Promise.reject('request timed out'), 'error', '连接更新服务器超时，请检查网络后重试。'],
  ])('a silent check that %s hides the dialog', async (_name, answer, status, error) => {
    installFakeShell({ 'plugin:updater|check': answer });
    const updater = useUpdaterStore();
    updater.dialogVisible = true;
    await updater.checkForUpdates({ showDialog: false, silent: true });
    expect([updater.status, updater.dialogVisible, updater.error]).toEqual([status, false, error]);
  });

  it.each([
    ['the chip opens the dialog', 'finds nothing', false],
    ['a new check is asked for', 'fails', true],
  ])(
    'when %s while a silent check runs and that check %s, the dialog stays open with its answer',
    async (_asked, _ends, viaCheck) => {
      const shell = installFakeShell();
      const updater = useUpdaterStore();
      const silent = updater.checkForUpdates({ showDialog: false, silent: true });
      await flushPromises();
      await (viaCheck ? updater.checkForUpdates({ showDialog: true }) : updater.openDialog());
      const pending = shell.take('plugin:updater|check');
      if (viaCheck) pending.reject('request timed out');
      else pending.resolve(null);
      await silent;
      expect([updater.status, updater.dialogVisible]).toEqual([viaCheck ? 'error' : 'up-to-date', true]);
      expect(shell.invoke).toHaveBeenCalledTimes(1);
      // Closed, the next silent check hides nothing the user asked for.
      updater.closeDialog();
      expect(updater.dialogVisible).toBe(false);
    },
  );

  it('after up-to-date, opening the dialog shows that answer without a new check', async () => {
    const shell = installFakeShell({ 'plugin:updater|check': () => null });
    const updater = useUpdaterStore();
    await updater.openDialog();
    expect([updater.status, updater.dialogVisible]).toEqual(['up-to-date', true]);
    updater.closeDialog();
    await updater.openDialog();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it('outside the desktop client the check ends as unsupported without calling anything', async () => {
    const updater = useUpdaterStore();
    await updater.openDialog();
    expect([updater.status, updater.error, updater.dialogVisible]).toEqual([
      'unsupported',
      BROWSER_UPDATE_UNSUPPORTED,
      true,
    ]);
  });

  it('a check under way makes a second one return at once; a backdrop close works while checking', async () => {
    const shell = installFakeShell();
    const updater = useUpdaterStore();
    const first = updater.checkForUpdates();
    await flushPromises();
    await updater.checkForUpdates();
    expect(shell.pending('plugin:updater|check')).toBe(1);
    updater.closeDialog();
    expect(updater.dialogVisible).toBe(false);
    shell.take('plugin:updater|check').resolve(null);
    await first;
    expect(updater.status).toBe('up-to-date');
  });

  it('downloads with progress on its own event, then installs and restarts', async () => {
    const shell = installFakeShell({ 'plugin:updater|check': () => UPDATE });
    const updater = useUpdaterStore();
    await updater.checkForUpdates();
    const done = updater.downloadAndInstall();
    await flushPromises();
    const call = shell.take('plugin:updater|download_and_install');
    expect(call.args).toMatchObject({ rid: 7, timeout: 120_000 });
    const channel = call.args.onEvent as string;
    expect(channel).toMatch(/^updater:\/\/download\/\d+$/);
    expect([updater.status, updater.progressPercent]).toEqual(['downloading', null]);

    updater.closeDialog();
    expect(updater.dialogVisible).toBe(true);

    shell.emit(channel, { event: 'Started', data: { contentLength: 4 } });
    shell.emit(channel, { event: 'Progress', data: { chunkLength: 3 } });
    expect([updater.downloadedBytes, updater.totalBytes, updater.progressPercent]).toEqual([3, 4, 75]);
    shell.emit(channel, { event: 'Progress', data: { chunkLength: 1 } });
    shell.emit(channel, { event: 'Finished' });
    expect(updater.status).toBe('installing');
    call.resolve(null);
    await flushPromises();
    shell.take('plugin:process|restart').resolve(null);
    await done;
    expect(updater.status).toBe('installing');
  });

  it.each([
    ['the download', 'plugin:updater|download_and_install'],
    ['the restart', 'plugin:process|restart'],
  ])('a failure of %s ends in error with its text', async (_name, failing) => {
    const shell = installFakeShell({
      'plugin:updater|check': () => UPDATE,
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
      [failing]: () => {
        throw 'signature verification failed';
      },
    });
    const updater = useUpdaterStore();
    await updater.checkForUpdates();
    await updater.downloadAndInstall();
    expect([updater.status, updater.error]).toEqual(['error', 'signature verification failed']);
    expect(shell.invoke).toHaveBeenCalled();
  });

  it('downloads only from available', async () => {
    const shell = installFakeShell({ 'plugin:updater|check': () => null });
    const updater = useUpdaterStore();
    await updater.checkForUpdates();
    await updater.downloadAndInstall();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });
});
