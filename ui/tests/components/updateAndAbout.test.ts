import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import AboutPanel from '../../src/components/AboutPanel.vue';
import AppUpdateModal from '../../src/components/AppUpdateModal.vue';
import { useSettingsStore } from '../../src/stores/settings';
import { useUpdaterStore } from '../../src/stores/updater';
import { installFakeShell } from '../support/fakeShell';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
  document.body.innerHTML = '';
});

const q = (selector: string) => document.querySelector(selector);

describe('update dialog', () => {
  it('shows release notes as text with their line breaks, never as markup', async () => {
    installFakeShell({
      'plugin:updater|check': () => ({
        rid: 1,
        currentVersion: '0.2.10',
        version: '0.3.0',
        date: '',
        body: '<b>粗体</b>\n<img src=x onerror="window.__hit=1">',
      }),
    });
    const updater = useUpdaterStore();
    await updater.openDialog();
    mount(AppUpdateModal, { attachTo: document.body });
    await flushPromises();
    const notes = q('[data-testid="update-notes"]')!;
    expect(notes.textContent).toBe('<b>粗体</b>\n<img src=x onerror="window.__hit=1">');
    expect(notes.querySelector('b, img')).toBeNull();
    expect(q('[data-testid="update-title"]')!.textContent).toBe('发现新版本 v0.3.0');
    expect(q('.update-date')).toBeNull();
  });

  it('empty notes read 此版本未提供更新说明。', async () => {
    installFakeShell({ 'plugin:updater|check': () => ({ rid: 1, currentVersion: '1', version: '2', body: '  ' }) });
    await useUpdaterStore().openDialog();
    mount(AppUpdateModal, { attachTo: document.body });
    expect(q('[data-testid="update-notes"]')!.textContent).toBe('此版本未提供更新说明。');
  });

  it('while downloading the close button is disabled and the backdrop does not close; the bar starts at 12 %', async () => {
    const shell = installFakeShell({ 'plugin:updater|check': () => ({ rid: 1, currentVersion: '1', version: '2' }) });
    const updater = useUpdaterStore();
    await updater.openDialog();
    void updater.downloadAndInstall();
    mount(AppUpdateModal, { attachTo: document.body });
    await flushPromises();
    expect((q('.update-close') as HTMLButtonElement).disabled).toBe(true);
    expect((q('[data-testid="update-bar"]') as HTMLElement).style.width).toBe('12%');
    expect(q('[data-testid="update-percent"]')).toBeNull();
    (q('[data-testid="update-backdrop"]') as HTMLElement).click();
    expect(updater.dialogVisible).toBe(true);
    const channel = shell.calls.find((c) => c.command === 'plugin:updater|download_and_install')!.args.onEvent as string;
    shell.emit(channel, { event: 'Started', data: { contentLength: 4 } });
    shell.emit(channel, { event: 'Progress', data: { chunkLength: 3 } });
    await flushPromises();
    expect(q('[data-testid="update-percent"]')!.textContent!.trim()).toBe('75%');
    expect((q('[data-testid="update-bar"]') as HTMLElement).style.width).toBe('75%');
  });

  it('a failed check offers 重新检查 with the error text', async () => {
    installFakeShell({ 'plugin:updater|check': () => Promise.reject('error sending request for url') });
    await useUpdaterStore().openDialog();
    mount(AppUpdateModal, { attachTo: document.body });
    expect(q('[data-testid="update-title"]')!.textContent).toBe('暂时无法检查更新');
    expect(q('[data-testid="update-error"]')!.textContent).toBe('暂时无法连接更新服务器，请检查网络后重试。');
    expect(q('.update-foot button')!.textContent!.trim()).toBe('重新检查');
  });
});

describe('about panel', () => {
  it('shows the fallbacks until the application information arrives', async () => {
    const wrapper = mount(AboutPanel);
    expect(wrapper.get('[data-testid="about-title"]').text()).toBe('Tavik Oculo 澄影');
    expect(wrapper.get('[data-testid="about-version"]').text()).toBe('v0.1.1');
    useSettingsStore().appInfo = { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'x' };
    await flushPromises();
    expect(wrapper.get('[data-testid="about-version"]').text()).toBe('v0.2.10');
    expect(wrapper.get('img.about-icon').attributes('alt')).toBe('Tavik Oculo Logo');
  });

  it('the update button follows the updater and opens the dialog without a new check once answered', async () => {
    const shell = installFakeShell({ 'plugin:updater|check': () => ({ rid: 1, currentVersion: '0.2.10', version: '0.3.0' }) });
    const updater = useUpdaterStore();
    const wrapper = mount(AboutPanel);
    const button = () => wrapper.get('[data-testid="about-update"]');
    expect(button().text()).toBe('检查更新');
    await button().trigger('click');
    await flushPromises();
    expect([button().text(), updater.dialogVisible]).toEqual(['更新到 v0.3.0', true]);
    updater.closeDialog();
    await button().trigger('click');
    expect(shell.invoke).toHaveBeenCalledTimes(1);
    updater.status = 'checking';
    await flushPromises();
    expect([button().text(), button().attributes('disabled')]).toEqual(['正在检查…', '']);
  });
});
