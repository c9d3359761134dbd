import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

/** Renders the page's top component on its root element, in strict mode. */
export function mountPage(rootId: string, node: ReactNode): void {
  const container = document.getElementById(rootId);
  if (!container) {
    console.error(`[mountPage] missing root element #${rootId}`);
    return;
  }
  createRoot(container).render(<StrictMode>{node}</StrictMode>);
}
