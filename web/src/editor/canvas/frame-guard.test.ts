import { afterEach, describe, expect, it, vi } from 'vitest';
import Konva from 'konva';
import { installFrameGuard } from './frame-guard';

describe('frame guard', () => {
  afterEach(() => vi.restoreAllMocks());

  it('draws the other layers of a frame when one throws, and tells that failure once', () => {
    installFrameGuard();
    const frames: FrameRequestCallback[] = [];
    const win = { requestAnimationFrame: (f: FrameRequestCallback) => (frames.push(f), frames.length) } as unknown as Window;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const drawn: string[] = [];
    for (let frame = 0; frame < 3; frame++) {
      Konva.Util.requestAnimFrame(() => drawn.push('background'), win);
      Konva.Util.requestAnimFrame(() => {
        throw new DOMException('The object is in an invalid state.', 'InvalidStateError');
      }, win);
      Konva.Util.requestAnimFrame(() => drawn.push('marks'), win);
      // One frame asked for all three.
      expect(frames.length).toBe(frame + 1);
      frames[frame](0);
    }
    expect(drawn).toEqual(['background', 'marks', 'background', 'marks', 'background', 'marks']);
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0][0])).toContain('InvalidStateError');
  });
});
