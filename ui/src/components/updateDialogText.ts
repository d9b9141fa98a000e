import type { UpdateStatus } from '../stores/updater';

/** The update dialog's title for each state of the update process. */
export function updateDialogTitle(status: UpdateStatus, availableVersion: string): string {
  switch (status) {
    case 'checking':
      return '正在检查更新';
    case 'available':
      return `发现新版本 v${availableVersion}`;
    case 'up-to-date':
      return '当前已是最新版本';
    case 'downloading':
      return '正在下载更新';
    case 'installing':
      return '正在安装更新';
    case 'error':
    case 'unsupported':
      return '暂时无法检查更新';
    default:
      return '软件更新';
  }
}

/** The about view's update button: its text and whether it can be pressed. */
export function updateButtonState(
  status: UpdateStatus,
  availableVersion: string,
): { label: string; enabled: boolean } {
  if (status === 'checking') return { label: '正在检查…', enabled: false };
  if (status === 'available' || status === 'downloading' || status === 'installing') {
    return { label: `更新到 v${availableVersion}`, enabled: true };
  }
  return { label: '检查更新', enabled: true };
}
