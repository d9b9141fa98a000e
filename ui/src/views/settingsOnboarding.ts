import type { TestConnectionResult } from '../types';

export type OnboardingState = 'idle' | 'testing' | 'failure' | 'success';

/** What the onboarding failure box suggests, first matching case wins. */
export function failureHints(
  keyText: string,
  result: TestConnectionResult | null,
  error: string | null,
): string[] {
  if (!keyText.trim()) return ['请粘贴完整的 API Key，注意不要包含前后空格。'];
  if (result && (result.authenticated === false || result.statusCode === 401 || result.statusCode === 403)) {
    return ['密钥无效、已撤销或没有访问权限。', '返回 Tavik AI 平台重新复制，必要时创建新密钥。'];
  }
  const text = `${result?.message ?? ''} ${error ?? ''}`.toLowerCase();
  if (text.includes('timeout') || text.includes('超时')) {
    return ['网络响应较慢，请稍后重新测试。', '检查代理、防火墙或公司网络是否限制 Tavik AI。'];
  }
  if (text.includes('network') || text.includes('网络') || text.includes('连接')) {
    return ['检查当前网络和代理设置。', '确认 Tavik API Base URL 保持为默认地址。'];
  }
  return ['确认 API Key 完整且仍然有效。', '恢复默认 API 地址后重新测试。', '若服务暂时不可用，请稍后重试。'];
}
