// What assistive technology is given to say: every text put into any live
// region of the page ([aria-live], role "status" or "alert"), with the
// region's politeness, in the order the page put them there. A region
// emptied and given the same text again counts twice, as a screen reader
// hears it twice.

function installRecorder() {
  if (window.__liveLog) return;
  const SELECTOR = '[aria-live], [role="status"], [role="alert"]';
  const log = [];
  const last = new WeakMap();
  window.__liveLog = log;
  const politeness = (region) =>
    region.getAttribute('aria-live') ?? (region.getAttribute('role') === 'alert' ? 'assertive' : 'polite');
  const note = (region) => {
    const text = region.textContent.trim();
    if (last.get(region) === text) return;
    last.set(region, text);
    if (text) log.push({ politeness: politeness(region), region: region.dataset.testid ?? region.className, text });
  };
  new MutationObserver((records) => {
    for (const record of records) {
      const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
      const region = target?.closest(SELECTOR);
      if (region) note(region);
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        if (node.matches(SELECTOR)) note(node);
        for (const inner of node.querySelectorAll(SELECTOR)) note(inner);
      }
    }
  }).observe(document, { childList: true, characterData: true, subtree: true });
}

/**
 * Records the live regions of `page` from its next load on (and at once,
 * when a page is already shown). `mark()` notes where the log stands;
 * `since(mark)` reads what the regions received after it.
 */
export async function recordLiveRegions(page) {
  await page.addInitScript(installRecorder);
  if (page.url() !== 'about:blank') await page.evaluate(installRecorder);
  const read = () => page.evaluate(() => window.__liveLog.slice());
  return {
    mark: async () => (await read()).length,
    since: async (mark) => (await read()).slice(mark),
  };
}
