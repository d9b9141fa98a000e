/**
 * How the page scrolls on its own (to the top of a new page of a list):
 * smoothly, unless the system asks for less motion, as the style sheet does
 * for animations.
 */
export function ownScrollBehavior(): ScrollBehavior {
  const reduced = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  return reduced ? 'auto' : 'smooth';
}
