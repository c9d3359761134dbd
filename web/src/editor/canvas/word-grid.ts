// Recognised words indexed by the 50 × 50 image-pixel cells that their boxes touch, so that the
// pointer of text-select mode tests a handful of words instead of every word of the page.
import type { Point, Rect } from '../model/annotation';

export const WORD_GRID_CELL = 50;

export interface GridWord {
  id: string;
  bbox: Rect;
}

export class WordGrid<W extends GridWord> {
  private readonly cells = new Map<string, W[]>();

  constructor(
    words: readonly W[],
    private readonly cell = WORD_GRID_CELL,
  ) {
    for (const w of words) {
      const b = w.bbox;
      if (![b.x, b.y, b.width, b.height].every(Number.isFinite)) continue;
      const [c0, r0, c1, r1] = this.span(b);
      for (let r = r0; r <= r1; r++) {
        for (let c = c0; c <= c1; c++) {
          const key = `${c},${r}`;
          const list = this.cells.get(key);
          if (list) list.push(w);
          else this.cells.set(key, [w]);
        }
      }
    }
  }

  private span(b: Rect): [number, number, number, number] {
    const x0 = Math.min(b.x, b.x + b.width);
    const y0 = Math.min(b.y, b.y + b.height);
    const x1 = Math.max(b.x, b.x + b.width);
    const y1 = Math.max(b.y, b.y + b.height);
    const s = this.cell;
    return [Math.floor(x0 / s), Math.floor(y0 / s), Math.floor(x1 / s), Math.floor(y1 / s)];
  }

  /** The word whose box holds the point (edges included), looking only in the point's cell. */
  at(p: Point): W | null {
    const list = this.cells.get(`${Math.floor(p.x / this.cell)},${Math.floor(p.y / this.cell)}`);
    if (!list) return null;
    for (const w of list) {
      const b = w.bbox;
      if (p.x >= b.x && p.x <= b.x + b.width && p.y >= b.y && p.y <= b.y + b.height) return w;
    }
    return null;
  }

  /** Every word whose box overlaps the rectangle (touching counts), each once, in input order of first sight. */
  inRect(rect: Rect): W[] {
    const r = normalise(rect);
    const [c0, r0, c1, r1] = this.span(r);
    const seen = new Set<string>();
    const out: W[] = [];
    for (let row = r0; row <= r1; row++) {
      for (let col = c0; col <= c1; col++) {
        for (const w of this.cells.get(`${col},${row}`) ?? []) {
          if (seen.has(w.id)) continue;
          const b = w.bbox;
          if (b.x <= r.x + r.width && r.x <= b.x + b.width && b.y <= r.y + r.height && r.y <= b.y + b.height) {
            seen.add(w.id);
            out.push(w);
          }
        }
      }
    }
    return out;
  }
}

/** A rectangle with non-negative width and height, whichever way it was dragged. */
export function normalise(r: Rect): Rect {
  return {
    x: Math.min(r.x, r.x + r.width),
    y: Math.min(r.y, r.y + r.height),
    width: Math.abs(r.width),
    height: Math.abs(r.height),
  };
}
