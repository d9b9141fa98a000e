import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router';

// Each view is a chunk of its own, fetched on the first visit of its route,
// so that the start of the page costs only the shell. The modules a view
// shares with other views are requested in parallel with it (the browser
// fetches each address once); when any of them fails the navigation fails
// and the previous view stays.
function withShared<T>(view: Promise<T>, ...shared: Promise<unknown>[]): Promise<T> {
  return Promise.all([view, ...shared]).then(([loaded]) => loaded);
}

const outputPreview = () => import('./components/GenerationOutputPreview.vue');
const formats = () => import('./format');

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/create' },
  {
    path: '/create',
    name: 'create',
    component: () => withShared(import('./views/CreateView.vue'), outputPreview()),
  },
  { path: '/jobs', name: 'jobs', component: () => withShared(import('./views/JobsView.vue'), formats()) },
  {
    path: '/gallery',
    name: 'gallery',
    component: () => withShared(import('./views/GalleryView.vue'), outputPreview(), formats()),
  },
  { path: '/settings', name: 'settings', component: () => import('./views/SettingsView.vue') },
  { path: '/about', name: 'about', component: () => import('./views/AboutView.vue') },
];

/** Hash history: the shells serve index.html only, so the route lives after "#". */
export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes });
}
