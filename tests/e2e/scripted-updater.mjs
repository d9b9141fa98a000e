// A scripted updater plug-in for the browser tests: the loopback shell has no
// updater, so the page's three updater commands are answered by a script that
// a test installs in the page, and the download's progress events reach the
// listeners of the event name the page hands over, as the desktop shell
// delivers them.

/**
 * Puts the scripted updater in front of the page's shell. `script` runs in
 * the page before anything else and sets `window.__scriptedUpdater` to
 * { check(args), download(args, emit) }. Every other command goes to the
 * loopback shell unchanged; the commands called are listed in
 * `window.__updaterCalls`, and a restart request sets `window.__restarted`.
 */
export async function scriptUpdater(page, script) {
  await page.addInitScript(script);
  await page.addInitScript(() => {
    let real;
    Object.defineProperty(window, '__TAVIK_SHELL__', {
      configurable: true,
      get: () => real,
      set(shell) {
        const listeners = new Map();
        const updater = window.__scriptedUpdater;
        real = Object.freeze({
          listen(event, handler) {
            if (!event.startsWith('updater://')) return shell.listen(event, handler);
            const set = listeners.get(event) ?? new Set();
            set.add(handler);
            listeners.set(event, set);
            return () => set.delete(handler);
          },
          async invoke(command, args) {
            window.__updaterCalls = [...(window.__updaterCalls ?? []), command];
            if (command === 'plugin:updater|check') return updater.check(args);
            if (command === 'plugin:updater|download_and_install') {
              const emit = (payload) => {
                for (const handler of listeners.get(args.onEvent) ?? []) handler(payload);
              };
              return updater.download(args, emit);
            }
            if (command === 'plugin:process|restart') {
              window.__restarted = true;
              return null;
            }
            return shell.invoke(command, args);
          },
        });
      },
    });
  });
}
