/**
 * The interface's only way to the back end.
 *
 * Both desktop shells (the GTK/WebKit window and the loopback HTTP shell used
 * by browser tests) install `window.__TAVIK_SHELL__` before any script of the
 * page runs. Everything else in the interface goes through this module, so a
 * page opened in a plain browser fails here with one readable message instead
 * of somewhere deep in a store.
 */

/** The error object with which most commands reject. */
export interface AppError {
  code: string;
  message: string;
  detail: unknown;
}

/** What a shell installs on the page's window object. */
export interface TavikShell {
  /**
   * Runs a back-end command. Resolves with the parsed JSON answer, or with an
   * ArrayBuffer for commands that answer with a file's bytes; rejects with the
   * parsed rejection value (a message text or an `AppError`).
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
 * Invokes a back-end command. The shell's answer and rejection pass through
 * unchanged: callers decide how to show a failure, and a retry could repeat a
 * command that has side effects.
 */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shell();
  if (!bridge) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  return (await bridge.invoke(command, args)) as T;
}

/**
 * Subscribes to a back-end event and resolves with the function that ends the
 * subscription.
 */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const bridge = shell();
  if (!bridge) throw new Error(NOT_IN_DESKTOP_MESSAGE);
  return bridge.listen(event, handler);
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
  return String(error);
}
