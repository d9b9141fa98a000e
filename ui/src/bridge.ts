/**
 * The interface's only way to the back end and to the desktop shell.
 *
 * Both desktop shells (the GTK/WebKit window and the loopback HTTP shell used
 * by browser tests) install `window.__TAVIK_SHELL__` before any script of the
 * page runs. Everything else in the interface goes through this module, so a
 * page opened in a plain browser fails here with one readable message instead
 * of somewhere deep in a store.
 */

import { wrongAnswerMessage, type Shape } from './answerShape';
import { galleryPageShape, generationJobShape, jobsPageShape } from './recordShapes';
import { parseHttpUrl } from './safeUrl';
import type {
  AppError,
  BatchDeleteResult,
  DeleteJobResult,
  GalleryOutputType,
  GalleryPage,
  GenerationJob,
  GenerationStatus,
  InputAsset,
  JobStats,
  JobsPage,
} from './types';

/** The error object with which most commands reject. */
export type { AppError };

/** What a shell installs on the page's window object. */
export interface TavikShell {
  /**
   * Runs a back-end or plug-in command. Resolves with the parsed JSON answer,
   * or with an ArrayBuffer for commands that answer with a file's bytes;
   * rejects with the parsed rejection value (a message text or an `AppError`).
   */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a back-end event; the handler gets the event's payload. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TAVIK_SHELL__?: TavikShell;
  }
}

export const NOT_IN_DESKTOP_MESSAGE =
  '当前页面没有运行在 Tavik Oculo 桌面客户端的运行环境中，请启动桌面客户端后再试。';
export const POPUP_BLOCKED_MESSAGE = '浏览器阻止了新窗口，请允许弹出窗口后重试。';
export const CLIPBOARD_UNSUPPORTED_MESSAGE = '当前系统不支持剪贴板写入。';
export const NOT_A_WEB_ADDRESS_MESSAGE = '只能打开 http 或 https 网址。';

/** The label of the program's only window; the shell grants its commands to it alone. */
export const MAIN_WINDOW_LABEL = 'main';

function shell(): TavikShell | undefined {
  if (typeof window === 'undefined') return undefined;
  const candidate = window.__TAVIK_SHELL__;
  // A half-installed bridge would fail later with a confusing TypeError.
  if (candidate && typeof candidate.invoke === 'function' && typeof candidate.listen === 'function') {
    return candidate;
  }
  return undefined;
}

/** True inside a desktop shell, false in a plain browser preview. */
export function isDesktopRuntime(): boolean {
  return shell() !== undefined;
}

/**
 * Invokes a command. The shell's answer and rejection pass through unchanged:
 * callers decide how to show a failure, and a retry could repeat a command
 * that has side effects.
 */
export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shell();
  if (!bridge) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  return (await bridge.invoke(command, args)) as T;
}

/**
 * Invokes a command whose answer the interface relies on, and checks the
 * answer's shape first: a wrong one rejects like a failed command, with a
 * message that names the command and the first problem found.
 */
export async function invokeChecked<T>(command: string, args: Record<string, unknown>, shape: Shape<T>): Promise<T> {
  const answer = await invokeCommand<unknown>(command, args);
  const problem = shape(answer, '返回值');
  if (problem !== null) throw new Error(wrongAnswerMessage(command, problem));
  return answer as T;
}

/** Invokes a command that answers with one job record, checked. */
export function invokeJobCommand(command: string, args: Record<string, unknown>): Promise<GenerationJob> {
  return invokeChecked(command, args, generationJobShape);
}

/**
 * Subscribes to a back-end event and resolves with the function that ends the
 * subscription.
 */
export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const bridge = shell();
  if (!bridge) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  return bridge.listen(event, handler);
}

/** Leaves out every key whose value is undefined, so the back end sees it as missing. */
function present(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

export const IMAGE_DIALOG_FILTER = { name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] };

export const assetApi = {
  /** The chosen image paths; an empty list when the user cancels the dialog. */
  async pickInputImages(): Promise<string[]> {
    const answer = await invokeCommand<unknown>('plugin:dialog|open', {
      options: { multiple: true, directory: false, filters: [IMAGE_DIALOG_FILTER] },
    });
    if (answer === null || answer === undefined) return [];
    if (typeof answer === 'string') return [answer];
    if (Array.isArray(answer)) return answer.filter((entry): entry is string => typeof entry === 'string');
    return [];
  },
  importInputImage(sourcePath: string): Promise<InputAsset> {
    return invokeCommand<InputAsset>('import_input_image', { sourcePath });
  },
  loadInputAsset(localPath: string): Promise<ArrayBuffer> {
    return invokeCommand<ArrayBuffer>('load_input_asset', { localPath });
  },
  loadOutputAsset(localPath: string): Promise<ArrayBuffer> {
    return invokeCommand<ArrayBuffer>('load_output_asset', { localPath });
  },
};

export const jobsApi = {
  listJobsPage(limit: number, offset: number, status?: GenerationStatus): Promise<JobsPage> {
    return invokeChecked('list_jobs_page', present({ limit, offset, status }), jobsPageShape);
  },
  getStats(): Promise<JobStats> {
    return invokeCommand<JobStats>('get_job_stats');
  },
  deleteJob(jobId: string): Promise<DeleteJobResult> {
    return invokeCommand<DeleteJobResult>('delete_job', { jobId });
  },
  batchDeleteJobs(jobIds: string[]): Promise<BatchDeleteResult> {
    return invokeCommand<BatchDeleteResult>('batch_delete_jobs', { jobIds });
  },
};

export const galleryApi = {
  listItemsPage(limit: number, offset: number, outputType?: GalleryOutputType): Promise<GalleryPage> {
    return invokeChecked('list_gallery_items_page', present({ limit, offset, outputType }), galleryPageShape);
  },
};

export const openerApi = {
  openPath(path: string): Promise<void> {
    return invokeCommand<void>('plugin:opener|open_path', { path });
  },
  openUrl(url: string): Promise<void> {
    return invokeCommand<void>('plugin:opener|open_url', { url });
  },
  revealItemInDir(path: string): Promise<void> {
    return invokeCommand<void>('plugin:opener|reveal_item_in_dir', { paths: [path] });
  },
};

/** The title bar's window operations; outside the desktop client they do nothing. */
export const windowApi = {
  minimize: () => windowCommand('minimize'),
  toggleMaximize: () => windowCommand('toggle_maximize'),
  close: () => windowCommand('close'),
  startDragging: () => windowCommand('start_dragging'),
};

async function windowCommand(name: string): Promise<void> {
  if (!isDesktopRuntime()) return;
  await invokeCommand<void>(`plugin:window|${name}`, { label: MAIN_WINDOW_LABEL });
}

/**
 * Opens a web address in the system browser (inside the desktop client) or in
 * a new browser window. Only absolute http(s) addresses are opened: anything
 * else could start a local program through its scheme handler.
 */
export async function openExternalUrl(address: string): Promise<void> {
  const url = parseHttpUrl(address);
  if (!url) throw new Error(NOT_A_WEB_ADDRESS_MESSAGE);
  if (isDesktopRuntime()) {
    await openerApi.openUrl(url);
    return;
  }
  // With "noopener" the browser answers null whether or not the window
  // opened (that is the standard's rule), so only a refusal that throws can be
  // told apart from success.
  try {
    window.open(url, '_blank', 'noopener,noreferrer');
  } catch {
    throw new Error(POPUP_BLOCKED_MESSAGE);
  }
}

/** Writes a text to the system clipboard. */
export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error(CLIPBOARD_UNSUPPORTED_MESSAGE);
  await clipboard.writeText(text);
}

export function isAppError(value: unknown): value is AppError {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.code === 'string' && typeof record.message === 'string';
}

/** The text to show for a failed operation, whatever shape its error has. */
export function errorMessage(error: unknown): string {
  if (isAppError(error)) return error.message;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null) {
    // Never "[object Object]": an object with a message shows it, any other
    // object its JSON form.
    const message = (error as Record<string, unknown>).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(error) ?? String(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

/** The diagnostic lines of an `AppError` detail of a request failure, one per line. */
export function errorDetailLines(detail: unknown): string {
  if (typeof detail !== 'object' || detail === null || Array.isArray(detail)) return '';
  const d = detail as Record<string, unknown>;
  const lines: string[] = [];
  if (typeof d.category === 'string') lines.push(`分类: ${d.category}`);
  if (typeof d.method === 'string' && typeof d.url === 'string') lines.push(`请求: ${d.method} ${d.url}`);
  if (typeof d.timeoutSeconds === 'number') lines.push(`超时: ${d.timeoutSeconds} 秒`);
  if (typeof d.source === 'string') lines.push(`底层错误: ${d.source}`);
  if (Array.isArray(d.chain) && d.chain.length > 1) lines.push(`错误链: ${d.chain.map(String).join(' -> ')}`);
  return lines.join('\n');
}
