// The live shape of a drawing gesture, in image coordinates; never reacts to the pointer.
import { Arrow, Ellipse, Line, Rect } from 'react-konva';
import { dashPattern, defaultControlPoint } from '../model/geometry';
import type { DrawingPreview } from './drawing-controller';

export interface PreviewShapeProps {
  tool: string;
  preview: DrawingPreview;
  strokeColor: string;
  fillColor: string;
  strokeWidth: number;
  lineStyle?: string;
  arrowCurved?: boolean;
  highlighterColor?: string;
  highlighterWidth?: number;
  highlighterOpacity?: number;
}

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
  const x = Math.min(p.startX, p.currentX);
  const y = Math.min(p.startY, p.currentY);
  const width = Math.abs(p.currentX - p.startX);
  const height = Math.abs(p.currentY - p.startY);
  const dash = dashPattern(lineStyle, strokeWidth);
  const base = { listening: false };
  switch (tool) {
    case 'rectangle':
      return <Rect {...base} x={x} y={y} width={width} height={height} fill={fillColor} stroke={strokeColor} strokeWidth={strokeWidth} dash={dash} />;
    case 'ellipse':
      return <Ellipse {...base} x={x + width / 2} y={y + height / 2} radiusX={width / 2} radiusY={height / 2} fill={fillColor} stroke={strokeColor} strokeWidth={strokeWidth} dash={dash} />;
    case 'line':
      return <Line {...base} points={[p.startX, p.startY, p.currentX, p.currentY]} stroke={strokeColor} strokeWidth={strokeWidth} dash={dash} />;
    case 'arrow': {
      const pts = arrowCurved
        ? (() => {
            const c = defaultControlPoint(p.startX, p.startY, p.currentX, p.currentY);
            return [p.startX, p.startY, c.x, c.y, p.currentX, p.currentY];
          })()
        : [p.startX, p.startY, p.currentX, p.currentY];
      return <Arrow {...base} points={pts} tension={arrowCurved ? 0.5 : 0} stroke={strokeColor} fill={strokeColor} strokeWidth={strokeWidth} pointerLength={10} pointerWidth={10} dash={dash} />;
    }
    case 'callout':
      return <Arrow {...base} points={[p.currentX, p.currentY, p.startX, p.startY]} stroke={strokeColor} fill={strokeColor} strokeWidth={strokeWidth} pointerLength={10} pointerWidth={10} />;
    case 'freehand':
      return <Line {...base} points={p.points ?? []} stroke={strokeColor} strokeWidth={strokeWidth} tension={0.5} lineCap="round" lineJoin="round" />;
    case 'highlighter':
      return (
        <Line
          {...base}
          points={p.points ?? []}
          stroke={highlighterColor}
          strokeWidth={highlighterWidth}
          opacity={highlighterOpacity}
          globalCompositeOperation="multiply"
          tension={0.5}
          lineCap="round"
          lineJoin="round"
        />
      );
    case 'spotlight':
      return <Rect {...base} x={x} y={y} width={width} height={height} fill="rgba(255,255,255,0.3)" stroke="rgba(255,255,255,0.8)" strokeWidth={2} dash={[5, 5]} />;
    case 'blur':
      return <Rect {...base} x={x} y={y} width={width} height={height} fill="rgba(128,128,128,0.2)" stroke="#666666" strokeWidth={2} dash={[4, 4]} />;
    case 'focusBlur':
      return <Rect {...base} x={x} y={y} width={width} height={height} fill="rgba(255,255,255,0.15)" stroke="rgba(59,130,246,0.8)" strokeWidth={2} dash={[6, 4]} />;
    default:
      return null;
  }
}
