// The accessibility checker (axe-core, one of the interface's development
// packages) run inside a test's page with its rules as they come: the WCAG A
// and AA rules and its best practices; the AAA and retired rules stay off.

import { createRequire } from 'node:module';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const axe = require('axe-core');

/** The impacts a test refuses outright. */
export const BLOCKING_IMPACTS = new Set(['serious', 'critical']);

/**
 * Runs the checker on the page (or on the part `selector` names) and resolves
 * with its violations as plain records: rule id, impact, help text and the
 * selectors of the offending elements.
 */
export async function auditPage(page, selector = null) {
  // Colours are judged as they end up: a view or dialog still fading in is not.
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((animation) => animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity),
  );
  // Evaluated through the debugging protocol, so the page's own
  // content-security policy does not stand in the way of the checker.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axe.source);
  return page.evaluate(async (scope) => {
    const result = await window.axe.run(scope ? document.querySelector(scope) : document, {
      resultTypes: ['violations'],
    });
    return result.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      targets: violation.nodes.map((node) => node.target.join(' ')),
    }));
  }, selector);
}

/** Violations by rule, "rule-id (impact): n", for a readable assertion message and the survey. */
export function summarize(violations) {
  return violations.map((violation) => `${violation.id} (${violation.impact}): ${violation.targets.length}`).sort();
}

/** The serious and critical violations only. */
export function blocking(violations) {
  return violations.filter((violation) => BLOCKING_IMPACTS.has(violation.impact));
}
