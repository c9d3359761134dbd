// The editor's scene-graph nodes of the beautified canvas: the background over the whole canvas,
// and the frame of the screenshot (shadow, rounded clip, border). Neither takes pointer input.
// Blurs and the soft shadow are computed in script: the webview's canvas has no `filter`.
import { useEffect, useMemo, useState } from 'react';
import { Group, Image as KImage, Rect, Shape } from 'react-konva';
import type Konva from 'konva';
import { useCanvasStore } from '../stores/canvas-store';
import { useBackgroundStore, validColor } from './background-store';
import { parseBackgroundUrl } from './catalogue';
import { blurImageData, coverRect, evenStops, linearGradientPoints, parseCssGradient, roundedRectPath, shadowImage, type GradientSpec } from './paint';
import { AUTO_FALLBACK, IMAGE_PLACEHOLDER, MAX_BLUR, loadImage } from './render';
import { contentSize, type CanvasLayout } from './layout';

export const BLUR_DEBOUNCE_MS = 50;
export const CHECKER_SIZE = 10;

/** Konva filter: a Gaussian of sigma blurRadius / 2 over the cached node's pixels. */
export function ScriptBlur(this: Konva.Node, imageData: ImageData): void {
  const r = Number(this.getAttr('blurRadius')) || 0;
  blurImageData(imageData.data, imageData.width, imageData.height, r / 2);
}

function gradientProps(spec: GradientSpec, w: number, h: number): Record<string, unknown> {
  const stops = spec.stops.flatMap((s) => [s.offset, s.color]);
  if (spec.kind === 'radial') {
    return {
      fillRadialGradientStartPoint: { x: w / 2, y: h / 2 },
      fillRadialGradientEndPoint: { x: w / 2, y: h / 2 },
      fillRadialGradientStartRadius: 0,
      fillRadialGradientEndRadius: Math.max(w, h) / 2,
      fillRadialGradientColorStops: stops,
    };
  }
  const [x0, y0, x1, y1] = linearGradientPoints(spec.angle, w, h);
  return { fillLinearGradientStartPoint: { x: x0, y: y0 }, fillLinearGradientEndPoint: { x: x1, y: y1 }, fillLinearGradientColorStops: stops };
}

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

/**
 * The photo at `url` once it has loaded. The canvas shows its fallback meanwhile, so there is no
 * time limit: a photo that arrives late still replaces the fallback.
 */
function useLoadedImage(url: string | null): HTMLImageElement | null {
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  useEffect(() => {
    let live = true;
    setImg(null);
    if (url) void loadImage(url, null).then((el) => live && setImg(el));
    return () => {
      live = false;
    };
  }, [url]);
  return img;
}

export interface BackgroundLayerProps {
  canvasWidth?: number;
  canvasHeight?: number;
  cornerRadius: number;
}

export function BackgroundLayer({ canvasWidth, canvasHeight, cornerRadius }: BackgroundLayerProps) {
  const bg = useBackgroundStore();
  const iw = useCanvasStore((s) => s.originalWidth);
  const ih = useCanvasStore((s) => s.originalHeight);
  const padded = contentSize(iw, ih, bg.resolveCanvasLayout(iw, ih));
  const W = canvasWidth ?? padded.width;
  const H = canvasHeight ?? padded.height;
  const wallpaper = bg.type === 'wallpaper' && bg.wallpaper ? parseBackgroundUrl(bg.wallpaper.url) : null;
  const photoUrl = bg.type === 'image' ? bg.customImageUrl : wallpaper?.type === 'image' ? wallpaper.value : null;
  const photo = useLoadedImage(photoUrl);
  const blur = useDebounced(Math.min(MAX_BLUR, Math.max(0, bg.blurAmount)), BLUR_DEBOUNCE_MS);
  const [group, setGroup] = useState<Konva.Group | null>(null);
  const [photoNode, setPhotoNode] = useState<Konva.Image | null>(null);

  const showsPhoto = !!photo && (bg.type === 'image' || (bg.type === 'wallpaper' && wallpaper?.type === 'image'));
  useEffect(() => {
    const target: Konva.Node | null = showsPhoto ? photoNode : bg.type === 'transparent' ? null : group;
    if (!target) return;
    if (blur > 0) {
      target.cache();
      target.filters([ScriptBlur]);
      target.setAttr('blurRadius', blur);
    } else {
      target.filters([]);
      target.clearCache();
    }
    target.getLayer()?.batchDraw();
  }, [blur, showsPhoto, photoNode, group, bg.type, W, H, photo, bg.gradient, bg.solidColor, bg.autoColor]);

  const clipFunc = useMemo(
    () => (cornerRadius > 0 ? (ctx: Konva.Context) => roundedRectPath(ctx as unknown as CanvasRenderingContext2D, 0, 0, W, H, cornerRadius) : undefined),
    [W, H, cornerRadius],
  );
  if (!(iw > 0) || !(ih > 0)) return null;

  let content;
  const gradientFill = () => {
    const g = bg.gradient;
    if (!g || !g.colors.length) return <Rect width={W} height={H} fill="#ffffff" cornerRadius={cornerRadius} />;
    const spec: GradientSpec = { kind: g.direction === 'radial' ? 'radial' : 'linear', angle: g.angle ?? 0, stops: evenStops(g.colors.map((c) => validColor(c, '#ffffff'))) };
    return <Rect width={W} height={H} cornerRadius={cornerRadius} {...gradientProps(spec, W, H)} />;
  };
  const cover = (img: HTMLImageElement) => {
    const r = coverRect(img.naturalWidth, img.naturalHeight, W, H);
    return (
      <Group clipFunc={clipFunc} clipX={0} clipY={0} clipWidth={W} clipHeight={H}>
        <KImage ref={setPhotoNode} image={img} x={r.x} y={r.y} width={r.width} height={r.height} />
      </Group>
    );
  };
  switch (bg.type) {
    case 'transparent':
      content = (
        <Shape
          name="checkerboard-pattern"
          width={W}
          height={H}
          sceneFunc={(ctx) => {
            ctx.save();
            roundedRectPath(ctx as unknown as CanvasRenderingContext2D, 0, 0, W, H, cornerRadius);
            ctx.clip();
            for (let y = 0; y < H; y += CHECKER_SIZE) {
              for (let x = 0; x < W; x += CHECKER_SIZE) {
                ctx.fillStyle = (x / CHECKER_SIZE + y / CHECKER_SIZE) % 2 === 0 ? '#cccccc' : '#ffffff';
                ctx.fillRect(x, y, CHECKER_SIZE, CHECKER_SIZE);
              }
            }
            ctx.restore();
          }}
        />
      );
      break;
    case 'solid':
      content = <Rect width={W} height={H} fill={validColor(bg.solidColor, '#ffffff')} cornerRadius={cornerRadius} />;
      break;
    case 'auto':
      content = <Rect width={W} height={H} fill={validColor(bg.autoColor, AUTO_FALLBACK)} cornerRadius={cornerRadius} />;
      break;
    case 'image':
      content = photo ? cover(photo) : <Rect width={W} height={H} fill={IMAGE_PLACEHOLDER} cornerRadius={cornerRadius} />;
      break;
    case 'wallpaper': {
      const css = wallpaper?.type === 'gradient' ? parseCssGradient(wallpaper.value) : null;
      if (photo && wallpaper?.type === 'image') content = cover(photo);
      else if (css) content = <Rect width={W} height={H} cornerRadius={cornerRadius} {...gradientProps(css, W, H)} />;
      else content = gradientFill();
      break;
    }
    default:
      content = gradientFill();
  }
  // The rounded clip lies outside the blurred group, so a blur does not soften the corners (the
  // off-screen renderer blurs first and clips afterwards too).
  return (
    <Group listening={false} clipFunc={clipFunc}>
      <Group ref={setGroup} name="beautify-background">
        {content}
      </Group>
    </Group>
  );
}

export interface BeautifyFrameProps {
  image: HTMLImageElement | null;
  width: number;
  height: number;
  layout: CanvasLayout;
  offsetX: number;
  offsetY: number;
}

/** Shadow, the screenshot clipped to its corner radius, and the border, at the content offset. */
export function BeautifyFrame({ image, width, height, layout, offsetX, offsetY }: BeautifyFrameProps) {
  const { shadowBlur, cornerRadius, borderWidth, borderColor, borderOpacity, type, paddingPercent } = useBackgroundStore();
  const shadow = useMemo(
    () => (shadowBlur > 0 && width > 0 && height > 0 ? shadowImage(width, height, cornerRadius, shadowBlur * 0.6) : null),
    [shadowBlur, width, height, cornerRadius],
  );
  const x = layout.left;
  const y = layout.top;
  return (
    <Group x={offsetX} y={offsetY} listening={false}>
      {shadow && (
        <>
          <KImage image={shadow.canvas as HTMLCanvasElement} x={x + shadowBlur * 0.15 + shadow.x} y={y + shadowBlur * 0.25 + shadow.y} />
          <Rect x={x} y={y} width={width} height={height} fill="#000" cornerRadius={cornerRadius} />
        </>
      )}
      {image && (
        <Group clipFunc={(ctx) => roundedRectPath(ctx as unknown as CanvasRenderingContext2D, x, y, width, height, cornerRadius)}>
          <KImage image={image} x={x} y={y} width={width} height={height} />
        </Group>
      )}
      {borderWidth > 0 && !(type === 'transparent' && paddingPercent === 0) && (
        <Rect
          x={x - borderWidth / 2}
          y={y - borderWidth / 2}
          width={width + borderWidth}
          height={height + borderWidth}
          stroke={validColor(borderColor, '#ffffff')}
          strokeWidth={borderWidth}
          cornerRadius={cornerRadius + borderWidth / 2}
          opacity={borderOpacity / 100}
        />
      )}
    </Group>
  );
}
