import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { canvasMeasure, prepareFontStacks, recheckFontStacks } from './fontStacks';
import { pageStorage } from './pageStorage';
import { createAppRouter } from './router';
import { useShellStartStore } from './stores/shellStart';
import { FIRST_ANSWERS_GRACE_MS, FONT_RECHECK_DELAY_MS, markAppReady, whenReadyToMount } from './startup';
import './styles/main.css';

const app = createApp(App);
const pinia = createPinia();
app.use(pinia);
const router = createAppRouter();
app.use(router);
// The back end's first answers are on their way while the page works out its
// fonts; the router asks for the first view's chunk once this script has run.
const firstAnswers = useShellStartStore(pinia).begin();
// Before the first style of the application is resolved: see fontStacks.
const storage = pageStorage();
const fontsRemembered = prepareFontStacks(document, storage, () => canvasMeasure(document));
// The start-up screen stays until the first view's chunk and the back end's
// first answers have arrived, and the application then mounts with them in
// place: the first frame drawn is the whole interface, not an empty shell
// that is laid out and drawn again a moment later, and again when the answers
// come in. A first navigation that fails mounts the shell all the same.
whenReadyToMount(router.isReady(), firstAnswers, FIRST_ANSWERS_GRACE_MS).then(() => {
  app.mount('#app');
  markAppReady(document.documentElement, performance.now());
  if (fontsRemembered) {
    setTimeout(() => recheckFontStacks(document, storage, canvasMeasure(document)), FONT_RECHECK_DELAY_MS);
  }
});
