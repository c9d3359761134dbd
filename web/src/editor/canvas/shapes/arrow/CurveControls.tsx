// The handles of a selected curved arrow: its start, its end and its control point, dragged to
// reshape it, with the guide line through them.
import { Circle, Group, Line } from 'react-konva';
import type { ArrowAnnotation } from '../../../model/annotation';
import { setCursor, type NodeContext } from '../node-context';

export function CurveControls({ rec, cp, ctx }: { rec: ArrowAnnotation; cp: { x: number; y: number }; ctx: NodeContext }) {
  const [x1 = 0, y1 = 0, x2 = 0, y2 = 0] = rec.points;
  const handle = (key: 'start' | 'control' | 'end', hx: number, hy: number) => (
    <Circle
      key={key}
      name="visual-only"
      x={rec.x + hx}
      y={rec.y + hy}
      radius={6 / ctx.stageScale}
      fill="#ffffff"
      stroke="#8b5cf6"
      strokeWidth={2 / ctx.stageScale}
      draggable
      onMouseEnter={(e) => setCursor(e, 'grab')}
      onMouseLeave={(e) => setCursor(e, 'default')}
      onClick={(e) => {
        e.cancelBubble = true;
        ctx.doc().setSelectedId(rec.id);
      }}
      onDragStart={(e) => {
        e.cancelBubble = true;
        ctx.doc().saveToHistoryDebounced();
      }}
      onDragMove={(e) => {
        e.cancelBubble = true;
        const nx = e.target.x() - rec.x;
        const ny = e.target.y() - rec.y;
        const doc = ctx.doc();
        const cur = doc.annotations.find((a) => a.id === rec.id) as ArrowAnnotation | undefined;
        if (!cur) return;
        const [a1 = 0, b1 = 0, a2 = 0, b2 = 0] = cur.points;
        if (key === 'start') doc.updateAnnotationSilent(rec.id, { points: [nx, ny, a2, b2] });
        else if (key === 'end') doc.updateAnnotationSilent(rec.id, { points: [a1, b1, nx, ny] });
        else doc.updateAnnotationSilent(rec.id, { controlPoint: { x: nx, y: ny } });
      }}
      onDragEnd={(e) => {
        e.cancelBubble = true;
        // Where gestures are held open until committed, the finished drag becomes one step of the
        // history here, no longer a gesture that Escape would take back.
        if (ctx.commitHandleDrags) ctx.doc().commitHistory();
      }}
    />
  );
  return (
    <Group>
      <Line
        name="visual-only"
        x={rec.x}
        y={rec.y}
        points={[x1, y1, cp.x, cp.y, x2, y2]}
        stroke="#8b5cf6"
        strokeWidth={1 / ctx.stageScale}
        dash={[4, 4]}
        opacity={0.55}
        listening={false}
      />
      {handle('start', x1, y1)}
      {handle('control', cp.x, cp.y)}
      {handle('end', x2, y2)}
    </Group>
  );
}
