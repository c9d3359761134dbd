// Under WebDriver automation only, the beautify tools' stores and the off-screen composition are
// reachable from the page, so that end-to-end tests can compare what the UI produced with a
// reference rendering. A normal start never sets this.
import { useBackgroundStore } from '../beautify/background-store';
import { composeCurrentPng } from '../beautify/current';
import { useBatchStore } from '../batch/batch-store';
import { useCombineStore } from '../combine/combine-store';
import { useTemplateStore } from '../templates/template-store';
import { useWatermarkStore } from './watermark-store';

export function exposeBeautifyToolsForAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return;
  (globalThis as { __pixmaronBeautify?: unknown }).__pixmaronBeautify = {
    background: useBackgroundStore,
    watermark: useWatermarkStore,
    templates: useTemplateStore,
    combine: useCombineStore,
    batch: useBatchStore,
    composeCurrentPng,
  };
}
