// The composed image of the current beautify settings, drawn off-screen with the editor's rules
// (an automatic colour not known yet is grey, a wallpaper photo that cannot be loaded shows the
// chosen gradient or white). "Capture & Beautify" copies this image.
import { canvasPixels, type RawPixels } from './encode';
import { useExportSettings } from './export-settings';
import { useBackgroundStore, validColor, type BackgroundState } from '../beautify/background-store';
import { parseBackgroundUrl } from '../beautify/catalogue';
import {
  AUTO_FALLBACK,
  MAX_BLUR,
  composeBeautified,
  extractAutoColor,
  loadImage,
  IMAGE_LOAD_TIMEOUT_MS,
  type BeautifyAssets,
  type BeautifySettingsSnapshot,
} from '../beautify/render';
import { needsWatermarkImage, watermarkSnapshotOf } from '../watermark/snapshot';

/** The settings of the stores as one snapshot, before any image is loaded. */
export function snapshotOfStores(
  bg: BackgroundState = useBackgroundStore.getState(),
  ex = useExportSettings.getState(),
): BeautifySettingsSnapshot {
  return {
    format: ex.format,
    quality: ex.quality,
    pixelRatio: ex.pixelRatio,
    outputAspectRatio: ex.outputAspectRatio,
    backgroundType: bg.type,
    gradientColors: (bg.gradient?.colors ?? ['#111827', '#4b5563']).map((c) => validColor(c, '#ffffff')),
    gradientDirection: bg.gradient?.direction ?? 'linear',
    gradientAngle: bg.gradient?.angle ?? 180,
    solidColor: validColor(bg.solidColor, '#ffffff'),
    autoColor: bg.autoColor,
    blurAmount: bg.blurAmount,
    shadowBlur: bg.shadowBlur,
    cornerRadius: bg.cornerRadius,
    backgroundCornerRadius: bg.backgroundCornerRadius,
    paddingPercent: bg.paddingPercent,
    borderWidth: bg.borderWidth,
    borderColor: validColor(bg.borderColor, '#ffffff'),
    borderOpacity: bg.borderOpacity,
    autoBalance: bg.autoBalance,
    paddingInsets: bg.paddingInsets,
    wallpaperUrl: bg.wallpaper?.url ?? null,
    customImageUrl: bg.customImageUrl,
    ...watermarkSnapshotOf(),
    assets: { backgroundImage: null, wallpaperGradientCss: null, watermarkImage: null },
  };
}

/**
 * Turns the editor's background rules into the plain painting of the off-screen renderer and
 * loads the image the background needs (bounded in time). With `autoPerImage` an automatic
 * background stays automatic, to be computed from each image the snapshot renders.
 */
export async function editorSnapshot(
  bg: BackgroundState = useBackgroundStore.getState(),
  timeoutMs = IMAGE_LOAD_TIMEOUT_MS,
  { autoPerImage = false }: { autoPerImage?: boolean } = {},
): Promise<BeautifySettingsSnapshot> {
  if (bg.type === 'image' && !bg.customImageUrl && bg.selectedImageId) {
    await bg.loadLibrary();
    bg = useBackgroundStore.getState();
  }
  const s = snapshotOfStores(bg);
  const assets: BeautifyAssets = { backgroundImage: null, wallpaperGradientCss: null, watermarkImage: null };
  if (needsWatermarkImage(s)) assets.watermarkImage = await loadImage(s.watermarkImageDataUrl, timeoutMs);
  const asGradientOrWhite = () => {
    if (bg.gradient && bg.gradient.colors.length) s.backgroundType = 'gradient';
    else {
      s.backgroundType = 'solid';
      s.solidColor = '#ffffff';
    }
  };
  switch (bg.type) {
    case 'auto':
      // For many images (batch export) the type stays: the renderer then takes each image's own
      // average colour. For the editor's image its computed colour is painted.
      if (autoPerImage) break;
      s.backgroundType = 'solid';
      s.solidColor = validColor(bg.autoColor, AUTO_FALLBACK);
      break;
    case 'gradient':
      if (!bg.gradient || !bg.gradient.colors.length) asGradientOrWhite();
      break;
    case 'wallpaper': {
      const parsed = bg.wallpaper ? parseBackgroundUrl(bg.wallpaper.url) : null;
      if (parsed?.type === 'gradient') assets.wallpaperGradientCss = parsed.value;
      else if (parsed) assets.backgroundImage = await loadImage(parsed.value, timeoutMs);
      if (!assets.backgroundImage && !assets.wallpaperGradientCss) asGradientOrWhite();
      break;
    }
    case 'image':
      if (bg.customImageUrl) assets.backgroundImage = await loadImage(bg.customImageUrl, timeoutMs);
      break;
  }
  // The editor's blur radius of r is a Gaussian of sigma r / 2.
  s.blurAmount = Math.min(MAX_BLUR, Math.max(0, bg.blurAmount)) / 2;
  s.assets = assets;
  return s;
}

export interface ComposedPng {
  bytes: Uint8Array;
  width: number;
  height: number;
}

/** Runs `use` on the canvas of a screenshot composed with the current settings, then releases it. */
async function withComposedCanvas<T>(
  screenshot: Uint8Array,
  options: { pixelRatio?: number },
  use: (canvas: HTMLCanvasElement) => Promise<T> | T,
): Promise<T> {
  const url = URL.createObjectURL(new Blob([screenshot as BlobPart], { type: 'image/png' }));
  let canvas: HTMLCanvasElement | null = null;
  try {
    const img = await loadImage(url, IMAGE_LOAD_TIMEOUT_MS);
    if (!img) throw new Error('Failed to load image');
    const s = await editorSnapshot();
    if (options.pixelRatio !== undefined) s.pixelRatio = options.pixelRatio;
    // The automatic colour belongs to this screenshot, not to the one the editor showed before.
    if (s.backgroundType === 'solid' && useBackgroundStore.getState().type === 'auto') {
      s.solidColor = validColor(await extractAutoColor(url).catch(() => AUTO_FALLBACK), AUTO_FALLBACK);
    }
    canvas = composeBeautified(img, s);
    return await use(canvas);
  } finally {
    URL.revokeObjectURL(url);
    if (canvas) {
      canvas.width = 1;
      canvas.height = 1;
    }
  }
}

/** The PNG of a screenshot composed with the current settings, at the export's pixel ratio. */
export function composeCurrentPng(screenshot: Uint8Array, options: { pixelRatio?: number } = {}): Promise<ComposedPng> {
  return withComposedCanvas(screenshot, options, async (canvas) => {
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error('Failed to generate image blob.');
    return { bytes: new Uint8Array(await blob.arrayBuffer()), width: canvas.width, height: canvas.height };
  });
}

/** The same composition as raw pixels, for native encoding. */
export function composeCurrentPixels(screenshot: Uint8Array, options: { pixelRatio?: number } = {}): Promise<RawPixels> {
  return withComposedCanvas(screenshot, options, (canvas) => canvasPixels(canvas));
}
