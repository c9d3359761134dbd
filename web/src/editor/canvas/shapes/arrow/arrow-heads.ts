// Arrow heads drawn in a frame whose origin is the tip and whose x axis points along the travel.
import type { Context } from 'konva/lib/Context';
import type { PointerStyle } from '../../../model/annotation';

export function traceHead(ctx: Context | CanvasRenderingContext2D, style: PointerStyle, length: number, width: number): void {
  const L = length;
  const c = width / 2;
  ctx.beginPath();
  if (style === 'rounded') {
    ctx.moveTo(0, 0);
    ctx.quadraticCurveTo(-0.5 * L, -0.5 * c, -L, -c);
    ctx.lineTo(-0.7 * L, 0);
    ctx.lineTo(-L, c);
    ctx.quadraticCurveTo(-0.5 * L, 0.5 * c, 0, 0);
  } else if (style === 'diamond') {
    ctx.moveTo(0, 0);
    ctx.lineTo(-0.5 * L, -c);
    ctx.lineTo(-L, 0);
    ctx.lineTo(-0.5 * L, c);
  } else {
    ctx.moveTo(0, 0);
    ctx.lineTo(-L, -c);
    ctx.lineTo(-L, c);
  }
  ctx.closePath();
}
