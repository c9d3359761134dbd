import { beforeEach, describe, expect, it } from 'vitest';
import { combinePlan, combineScreenshots } from './combine';
import { MAX_COMBINE_ITEMS, useCombineStore } from './combine-store';

const shot = (width: number, height: number) => ({ width, height });

beforeEach(() => useCombineStore.setState({ items: [], layout: 'auto' }));

describe('combine layout', () => {
  it('arranges row, column and near-square grids of equal cells', () => {
    const three = [shot(100, 50), shot(80, 60), shot(120, 40)];
    const cases: [string, ReturnType<typeof shot>[], string, number, Partial<ReturnType<typeof combinePlan>>][] = [
      ['row of three', three, 'horizontal', 10, { columns: 3, rows: 1, width: 3 * 120 + 2 * 10, height: 60 }],
      ['column of three', three, 'vertical', 10, { columns: 1, rows: 3, width: 120, height: 3 * 60 + 2 * 10 }],
      ['five in auto', Array(5).fill(shot(800, 600)), 'auto', 24, { columns: 3, rows: 2, width: 2448, height: 1224 }],
      ['unknown layout as auto', Array(4).fill(shot(10, 10)), 'diagonal', 0, { columns: 2, rows: 2, width: 20, height: 20 }],
      ['one item', [shot(30, 20)], 'auto', 24, { columns: 1, rows: 1, width: 30, height: 20 }],
    ];
    for (const [name, items, layout, gap, want] of cases) expect(combinePlan(items, layout, gap), name).toMatchObject(want);
  });

  it('centres a smaller shot in its cell', () => {
    const p = combinePlan([shot(800, 600), shot(400, 300)], 'horizontal', 24);
    expect(p.places).toEqual([
      { x: 0, y: 0 },
      { x: 824 + 200, y: 150 },
    ]);
  });

  it('refuses an empty list', async () => {
    await expect(combineScreenshots([], { layout: 'auto', gap: 24 })).rejects.toThrow('Add at least one screenshot to combine.');
  });
});

describe('combine store', () => {
  it('labels items by their place, copies the bytes and refuses a thirteenth', () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const id = useCombineStore.getState().addItem({ bytes, width: 2, height: 2 });
    bytes[0] = 9;
    const first = useCombineStore.getState().items[0];
    expect(first).toMatchObject({ id, label: 'Shot 1', width: 2 });
    expect(first.bytes[0]).toBe(1);
    for (let i = 1; i < MAX_COMBINE_ITEMS; i++) useCombineStore.getState().addItem({ bytes, width: 1, height: 1, label: i === 1 ? 'mine' : undefined });
    expect(useCombineStore.getState().items[1].label).toBe('mine');
    expect(useCombineStore.getState().items[2].label).toBe('Shot 3');
    expect(useCombineStore.getState().addItem({ bytes, width: 1, height: 1 })).toBe('');
    expect(useCombineStore.getState().items).toHaveLength(12);
  });
});
