// What the recording and scrolling toolbars show and send: the elapsed time, and one stop request
// (a second press sends nothing), after which cancel is no longer offered; the main page's own
// stop (time limit, status panel) ends the offer the same way.

/** Whole seconds of `ms` as minutes ":" two-digit seconds. */
export function formatElapsed(ms: number | null | undefined): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? (ms as number) : 0) / 1000));
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return `${minutes}:${String(seconds).padStart(2, '0')}`;
}

export interface ToolbarSender {
  emit(event: string, payload: unknown): Promise<void>;
  trace?(event: string, detail?: string): void;
}

export class ToolbarRun {
  elapsedMs = 0;
  frames = 0;
  stopped = false;
  frozenMs: number | null = null;

  constructor(
    private readonly sender: ToolbarSender,
    private readonly events: { stop: string; cancel: string },
    private readonly traced: boolean,
  ) {}

  tick(payload: { elapsed_ms?: number; frame_count?: number } | null | undefined): void {
    if (this.stopped) return;
    this.elapsedMs = payload?.elapsed_ms ?? 0;
    if (typeof payload?.frame_count === 'number') this.frames = payload.frame_count;
  }

  /** Shown time: frozen at the stop press. */
  shownMs(): number {
    return this.frozenMs ?? this.elapsedMs;
  }

  /**
   * Stop: the time freezes and `shown` runs (the page switches to its busy view) before the
   * request goes out. A request that cannot be sent brings Stop and Cancel back.
   */
  async stop(shown: () => void = () => {}): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    this.frozenMs = this.elapsedMs;
    if (this.traced) this.sender.trace?.('gif.toolbar.stop_clicked', `elapsed_ms=${this.frozenMs}`);
    shown();
    try {
      await this.sender.emit(this.events.stop, {});
    } catch (e) {
      this.stopped = false;
      this.frozenMs = null;
      shown();
      throw e;
    } finally {
      if (this.traced) this.sender.trace?.('gif.toolbar.stop_emitted');
    }
  }

  /** The recording is stopped elsewhere (time limit, the main window): the busy view, time frozen. */
  encoding(elapsedMs: number | null | undefined): void {
    if (this.stopped) return;
    this.stopped = true;
    const ms = Number.isFinite(elapsedMs) ? (elapsedMs as number) : this.elapsedMs;
    this.frozenMs = Math.max(ms, this.elapsedMs);
  }

  async cancel(): Promise<void> {
    if (this.stopped) return;
    await this.sender.emit(this.events.cancel, {});
  }
}
