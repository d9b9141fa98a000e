import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { canvasMeasure, dropMissingFontFamilies } from './fontStacks';
import { createAppRouter } from './router';
import { markAppReady } from './startup';
import './styles/main.css';

// Before the first style of the application is resolved: see fontStacks.
dropMissingFontFamilies(document, canvasMeasure(document));

const app = createApp(App);
app.use(createPinia());
const router = createAppRouter();
app.use(router);
// The start-up screen stays until the first view's chunk has arrived, and the
// application then mounts with that view in place: the first frame drawn is
// the whole interface, not an empty shell that is laid out and drawn again a
// moment later. A first navigation that fails mounts the shell all the same.
router
  .isReady()
  .catch(() => {})
  .then(() => {
    app.mount('#app');
    markAppReady(document.documentElement, performance.now());
  });
