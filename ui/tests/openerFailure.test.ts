// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { openerFailureText } from '../src/openerFailure';

describe('openerFailureText', () => {
  it.each([
    ['Failed to open file:///out/images/a.png: No application is registered as handling this file', '打开: 系统无法打开: No application is registered as handling this file'],
    ['Not allowed to open url file:///etc/passwd', '打开: 该地址不在允许打开的范围内'],
    ['Not allowed to open path /etc/passwd', '打开: 该路径不在允许打开的范围内'],
    ['Not allowed to open path /out/images: not a regular file', '打开: 该路径不是普通文件'],
    ['Not allowed to open path /out/images/gone.png: the file cannot be resolved: No such file or directory', '打开: 找不到该文件: No such file or directory'],
    ['Not allowed to reveal rel/a.png: only an existing item named by an absolute path can be shown', '打开: 该文件不存在，或不是以完整路径指定的'],
    ['plugin:opener|open_url not allowed: the interface\'s permissions do not grant it to window "main"', '打开: 当前窗口没有打开文件或网址的权限'],
    ['浏览器阻止了新窗口，请允许弹出窗口后重试。', '打开: 浏览器阻止了新窗口，请允许弹出窗口后重试。'],
  ])('%s', (refusal, shown) => {
    expect(openerFailureText('打开', refusal)).toBe(shown);
  });

  it('reads an Error and an AppError alike', () => {
    expect(openerFailureText('打开', new Error('no opener is available'))).toBe('打开: 系统没有可用的打开方式');
    expect(openerFailureText('打开', { code: 'x', message: 'Not allowed to open url x', detail: null })).toBe(
      '打开: 该地址不在允许打开的范围内',
    );
  });
});
