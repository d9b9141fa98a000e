import { errorMessage } from './bridge';

// The shell's opener answers in English: its own refusals (the address or path
// is outside what the window may open) and the desktop's messages (no program
// handles the address). The user reads a Chinese sentence; where the desktop
// said why, its own words follow after ": ", since they name the real cause.
const REFUSED_PATH_REASONS: [suffix: string, text: string][] = [
  [": the file is not in the output folder's images or videos", '只能打开输出目录中的图片和视频文件'],
  [': not a regular file', '该路径不是普通文件'],
  [': the path is not absolute', '该路径不是完整路径'],
];

function reason(message: string): string {
  const failedOpen = /^Failed to open \S+: ([\s\S]+)$/.exec(message);
  if (failedOpen) return `系统无法打开: ${failedOpen[1]}`;
  if (message.startsWith('Not allowed to open url ')) return '该地址不在允许打开的范围内';
  if (message.startsWith('Not allowed to open path ')) {
    const unresolved = /: the file cannot be resolved: ([\s\S]+)$/.exec(message);
    if (unresolved) return `找不到该文件: ${unresolved[1]}`;
    const known = REFUSED_PATH_REASONS.find(([suffix]) => message.endsWith(suffix));
    return known ? known[1] : '该路径不在允许打开的范围内';
  }
  if (message.startsWith('Not allowed to reveal ')) return '该文件不存在，或不是以完整路径指定的';
  if (/^plugin:opener\|\S+ not allowed/.test(message) || /^Command plugin:opener\|\S+ not allowed/.test(message)) {
    return '当前窗口没有打开文件或网址的权限';
  }
  if (message === 'no opener is available') return '系统没有可用的打开方式';
  return message;
}

/** The text shown for a failed attempt to open a file, its folder or an address; `action` names what failed. */
export function openerFailureText(action: string, failure: unknown): string {
  return `${action}: ${reason(errorMessage(failure))}`;
}
