// What the recording and scrolling toolbars show and send: the elapsed time, and one stop request
// (a second press sends nothing), after which cancel is no longer offered.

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

  async stop(): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    this.frozenMs = this.elapsedMs;
    if (this.traced) this.sender.trace?.('gif.toolbar.stop_clicked', `elapsed_ms=${this.frozenMs}`);
    try {
      await this.sender.emit(this.events.stop, {});
    } finally {
      if (this.traced) this.sender.trace?.('gif.toolbar.stop_emitted');
    }
  }

  async cancel(): Promise<void> {
    if (this.stopped) return;
    await this.sender.emit(this.events.cancel, {});
  }
}
