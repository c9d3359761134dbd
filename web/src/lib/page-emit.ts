// Events that end a capture are sent through the handle of the main window (which still reaches
// every window) and, when that fails, once more with the plain broadcast emit.
import { emit } from './bridge';
import { windowHandle } from './shell-ops';

export async function emitViaMain(event: string, payload: unknown): Promise<void> {
  try {
    await windowHandle('main').emit(event, payload);
  } catch (first) {
    console.warn(`[emitViaMain:${event}] retrying with a plain emit`, first);
    await emit(event, payload);
  }
}
