// The watermark feature: its layer joins the editor canvas when this module is loaded.
import { registerCanvasDecorations } from '../stores/background-seam';
import { WatermarkLayer } from './WatermarkLayer';

registerCanvasDecorations({ Watermark: WatermarkLayer });

export { WatermarkLayer };
export { WatermarkPopup, openWatermarkPopup } from './WatermarkPopup';
export { WatermarkSection } from './WatermarkSection';
export { useWatermarkStore } from './watermark-store';
