import { expect, vi } from 'vitest';
import type { Router } from 'vue-router';

// A navigation loads its view's module on first use; on a busy machine that
// can take longer than vi.waitFor's one second, which says nothing about
// the navigation itself.
export async function routeReached(router: Router, fullPath: string): Promise<void> {
  await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe(fullPath), { timeout: 15_000 });
}
