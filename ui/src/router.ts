import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router';

// Each view is a chunk of its own, fetched on the first visit of its route, so
// that the start of the page costs only the shell.
export const routes: RouteRecordRaw[] = [
  // The about view is the landing page until the creation view exists.
  { path: '/', redirect: '/about' },
  { path: '/about', name: 'about', component: () => import('./views/AboutView.vue') },
];

/** Hash history: the shells serve index.html only, so the route lives after "#". */
export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes });
}
