// The live shape of a drawing gesture, in image coordinates; never reacts to the pointer. Each
// tool's preview is its shape kind's (shapes/<kind>/).
import { dashPattern } from '../model/geometry';
import { shapeKind } from './shape-kinds';
import type { PreviewShapeProps } from './shapes/shape-kind';

export function PreviewShape({
  tool,
  preview: p,
  strokeColor,
  fillColor,
  strokeWidth,
  lineStyle = 'solid',
  arrowCurved = false,
  highlighterColor = strokeColor,
  highlighterWidth = strokeWidth,
  highlighterOpacity = 0.5,
}: PreviewShapeProps) {
  const Preview = shapeKind(tool)?.Preview;
  if (!Preview) return null;
  const box = {
    x: Math.min(p.startX, p.currentX),
    y: Math.min(p.startY, p.currentY),
    width: Math.abs(p.currentX - p.startX),
    height: Math.abs(p.currentY - p.startY),
  };
  return (
    <Preview
      preview={p}
      box={box}
      dash={dashPattern(lineStyle, strokeWidth)}
      strokeColor={strokeColor}
      fillColor={fillColor}
      strokeWidth={strokeWidth}
      lineStyle={lineStyle}
      arrowCurved={arrowCurved}
      highlighterColor={highlighterColor}
      highlighterWidth={highlighterWidth}
      highlighterOpacity={highlighterOpacity}
    />
  );
}
