// The accessibility checker (axe-core, one of the interface's development
// packages) run inside a test's page with every one of its rules: those it
// runs by default (WCAG A and AA, best practices) and those it leaves off
// (the AAA contrast, target sizes, landmark placement and the rest).

import { createRequire } from 'node:module';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const axe = require('axe-core');

export const CONTRAST_RULES = ['color-contrast', 'color-contrast-enhanced'];

/**
 * Runs every rule on the page (or on the part `selector` names) and resolves
 * with its violations as plain records: rule id, impact, help text and the
 * offending elements, each with its selector and, for a contrast rule, the
 * colours measured. A contrast node that one of `exceptions` covers (see
 * palette-contrast.mjs) is marked with that exception's index in `excusedBy`:
 * its rule and theme are among the exception's, the element matches one of the
 * exception's selectors, and the colour on the exception's side (text or
 * ground) is, exactly, the value its palette property has at that element.
 */
export async function auditPage(page, { selector = null, exceptions = [] } = {}) {
  // Colours are judged as they end up: a view or dialog still fading in is not.
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((animation) => animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity),
  );
  // Evaluated through the debugging protocol, so the page's own
  // content-security policy does not stand in the way of the checker.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axe.source);
  return page.evaluate(
    async ({ scope, exceptions: excuses, contrastRules }) => {
      const theme = document.documentElement.dataset.theme;
      const result = await window.axe.run(scope ? document.querySelector(scope) : document, {
        resultTypes: ['violations'],
        runOnly: { type: 'rule', values: window.axe.getRules().map((rule) => rule.ruleId) },
      });
      const hex = (value) => {
        const probe = document.createElement('canvas').getContext('2d');
        probe.fillStyle = '#000';
        probe.fillStyle = value.trim();
        return probe.fillStyle.toLowerCase();
      };
      const excuse = (ruleId, element, data) => {
        if (!element || !data) return null;
        const index = excuses.findIndex(
          (entry) =>
            entry.rules.includes(ruleId) &&
            entry.themes.includes(theme) &&
            entry.elements.some((elementSelector) => element.matches(elementSelector)) &&
            hex(getComputedStyle(element).getPropertyValue(entry.palette)) ===
              hex(entry.side === 'text' ? data.fgColor : data.bgColor),
        );
        return index < 0 ? null : index;
      };
      return result.violations.map((violation) => ({
        id: violation.id,
        impact: violation.impact,
        help: violation.help,
        targets: violation.nodes.map((node) => node.target.join(' ')),
        nodes: violation.nodes.map((node) => {
          const target = node.target.join(' ');
          if (!contrastRules.includes(violation.id)) return { target, html: node.html.slice(0, 200) };
          const data = node.any.find((check) => check.data?.fgColor)?.data ?? null;
          const element = node.target.length === 1 ? document.querySelector(node.target[0]) : null;
          const parent = element?.parentElement;
          return {
            target,
            html: `${node.html.slice(0, 200)}${parent ? ` in ${parent.tagName.toLowerCase()}.${[...parent.classList].join('.')}` : ''}`,
            colours: data && `${data.fgColor} on ${data.bgColor} (${data.contrastRatio}:1, needs ${data.expectedContrastRatio})`,
            excusedBy: excuse(violation.id, element, data),
          };
        }),
      }));
    },
    { scope: selector, exceptions, contrastRules: CONTRAST_RULES },
  );
}

/** Violations by rule, "rule-id (impact): n", for a readable assertion message and the survey. */
export function summarize(violations) {
  return violations.map((violation) => `${violation.id} (${violation.impact}): ${violation.targets.length}`).sort();
}

/** The offending elements that no known exception covers, one line each. */
export function unexcused(violations) {
  return violations.flatMap((violation) =>
    violation.nodes
      .filter((node) => node.excusedBy === undefined || node.excusedBy === null)
      .map((node) => `${violation.id} (${violation.impact}): ${node.target}${node.colours ? ` ${node.colours}` : ''} ${node.html}`),
  );
}
