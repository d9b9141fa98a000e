import { computed, reactive, ref, watch, type Ref } from 'vue';
import {
  decideCandidate,
  kindTexts,
  promptCoverage,
  promptExamples,
  resizeRoles,
  type PromptKind,
} from '../create/promptAssistant';

/**
 * The state both prompt assistants share: editor tab, guidance, examples,
 * the guided fields and roles, and the confirmation before a candidate
 * replaces a prompt the user wrote.
 */
export function usePromptAssistant(
  prompt: Ref<string>,
  kind: Ref<PromptKind>,
  referenceImageCount: Ref<number>,
) {
  const editorMode = ref<'free' | 'guided'>('free');
  const guidanceShown = ref(false);
  const examplesShown = ref(false);
  const fields = reactive<Record<string, string>>({});
  const imageRoles = ref<string[]>(resizeRoles([], referenceImageCount.value));
  const pendingPrompt = ref('');
  const pendingTitle = ref('');

  watch(referenceImageCount, (count) => {
    imageRoles.value = resizeRoles(imageRoles.value, count);
  });

  function dropPending() {
    pendingPrompt.value = '';
    pendingTitle.value = '';
  }

  // Examples and a pending prompt belong to one kind of prompt.
  watch(kind, () => {
    examplesShown.value = false;
    dropPending();
  });

  const texts = computed(() => kindTexts[kind.value]);
  const coverage = computed(() => promptCoverage(prompt.value, kind.value));
  const coveredCount = computed(() => coverage.value.filter((entry) => entry.covered).length);
  const examples = computed(() => promptExamples[kind.value]);

  function applyPromptCandidate(candidate: string, title: string) {
    const decision = decideCandidate(prompt.value, candidate);
    if (decision.action === 'ignore') return;
    if (decision.action === 'confirm') {
      pendingPrompt.value = candidate;
      pendingTitle.value = title;
      return;
    }
    prompt.value = candidate;
    dropPending();
  }

  function confirmPending() {
    prompt.value = pendingPrompt.value;
    dropPending();
  }

  return {
    editorMode,
    guidanceShown,
    examplesShown,
    fields,
    imageRoles,
    pendingPrompt,
    pendingTitle,
    texts,
    coverage,
    coveredCount,
    examples,
    applyPromptCandidate,
    confirmPending,
    dropPending,
  };
}

export type PromptAssistant = ReturnType<typeof usePromptAssistant>;
