// Runs before each test file. The files of a worker share one process and one DOM (vitest.config:
// isolate off), which spares every file starting a process and loading happy-dom, React and the
// other packages again. The project's own modules are loaded afresh for each file, and the DOM
// and the storage are emptied, so each file starts as a page loaded anew would.
import { vi } from 'vitest';

vi.resetModules();
vi.useRealTimers();
document.head.innerHTML = '';
document.body.innerHTML = '';
localStorage.clear();
sessionStorage.clear();
