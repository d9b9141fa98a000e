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
 *
 * The checker leaves some texts undecided rather than failed, and these count
 * as failures too when their contrast is short: a short text (a count, a
 * mark), whose colours it measures but whose ratio it does not trust, is
 * judged on those colours; a text that something outside its own ancestors
 * partly covers (a drop-down over the page) is measured here, on the colours
 * of the text and of its ancestors' grounds, where that ground is plain.
 */
export async function auditPage(page, { selector = null, exceptions = [] } = {}) {
  // Colours are judged as they end up: a view or dialog still fading in is
  // not, nor a preview still loading, whose line would go while the checker
  // reads it and be reported on no element.
  await page.waitForFunction(
    () =>
      !document.querySelector('[data-testid="output-loading"]') &&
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
        resultTypes: ['violations', 'incomplete'],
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
      // A colour as [r, g, b, a], read by the engine from any CSS form.
      const channels = (value) => {
        const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
        probe.clearRect(0, 0, 1, 1);
        probe.fillStyle = value;
        probe.fillRect(0, 0, 1, 1);
        const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
        return [r, g, b, a / 255];
      };
      const luminance = ([r, g, b]) => {
        const [lr, lg, lb] = [r, g, b].map((v) => v / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
        return 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
      };
      const over = ([r, g, b, a], [br, bg, bb]) => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a), 1];
      const asHex = (rgb) => `#${rgb.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
      // The text's colour and its ground, from the element's own and its
      // ancestors' plain backgrounds, up to the first opaque one; null where a
      // picture, a gradient or a translucent layer makes the ground unknown.
      const measured = (element) => {
        const layers = [];
        for (let node = element; node; node = node.parentElement) {
          const style = getComputedStyle(node);
          if (style.backgroundImage !== 'none' || Number(style.opacity) < 1) return null;
          const layer = channels(style.backgroundColor);
          if (layer[3] > 0) layers.push(layer);
          if (layer[3] === 1) break;
        }
        if (layers.length === 0 || layers[layers.length - 1][3] !== 1) return null;
        const ground = layers.reverse().reduce((below, layer) => over(layer, below));
        const text = over(channels(getComputedStyle(element).color), ground);
        const [light, dark] = [luminance(text), luminance(ground)].sort((a, b) => b - a);
        return { fgColor: asHex(text), bgColor: asHex(ground), contrastRatio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100 };
      };
      const needed = (data) => parseFloat(data.expectedContrastRatio);
      // The undecided contrast nodes judged short, with the colours they were judged on.
      const undecided = result.incomplete
        .filter((entry) => contrastRules.includes(entry.id))
        .map((entry) => ({
          ...entry,
          nodes: entry.nodes.flatMap((node) => {
            const check = node.any.find((any) => any.data?.expectedContrastRatio);
            if (!check) return [];
            const element = node.target.length === 1 ? document.querySelector(node.target[0]) : null;
            let data = null;
            if (check.data.fgColor && check.data.bgColor && check.data.contrastRatio > 0) data = check.data;
            else if (check.data.messageKey === 'elmPartiallyObscuring' && element) data = measured(element);
            if (!data || data.contrastRatio >= needed(check.data)) return [];
            return [{ ...node, any: [{ ...check, data: { ...check.data, ...data } }] }];
          }),
        }))
        .filter((entry) => entry.nodes.length > 0);
      const judged = [...result.violations];
      for (const entry of undecided) {
        const known = judged.find((violation) => violation.id === entry.id);
        if (known) known.nodes = [...known.nodes, ...entry.nodes];
        else judged.push(entry);
      }
      return judged.map((violation) => ({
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
