import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { canvasMeasure, dropMissingFontFamilies } from './fontStacks';
import { createAppRouter } from './router';
import { useShellStartStore } from './stores/shellStart';
import { FIRST_ANSWERS_GRACE_MS, markAppReady, whenReadyToMount } from './startup';
import './styles/main.css';

// Before the first style of the application is resolved: see fontStacks.
dropMissingFontFamilies(document, canvasMeasure(document));

const app = createApp(App);
const pinia = createPinia();
app.use(pinia);
const router = createAppRouter();
app.use(router);
// The start-up screen stays until the first view's chunk and the back end's
// first answers have arrived (both are asked for at once), and the
// application then mounts with them in place: the first frame drawn is the
// whole interface, not an empty shell that is laid out and drawn again a
// moment later, and again when the answers come in. A first navigation that
// fails mounts the shell all the same.
whenReadyToMount(router.isReady(), useShellStartStore(pinia).begin(), FIRST_ANSWERS_GRACE_MS).then(() => {
  app.mount('#app');
  markAppReady(document.documentElement, performance.now());
});
