// Applying the crop frame (Enter or the edit panel's Apply): the image is cut first and the crop
// mode ends only when that worked. A crop that cannot be made keeps the editor in crop mode and
// tells the user why.
import i18n from '../../i18n';
import { showToast } from '../../ui/toast-store';
import { useCanvasStore } from './canvas-store';
import { defaultCropRect, useCropStore } from './crop-store';

export async function applyCurrentCrop(): Promise<boolean> {
  const crop = useCropStore.getState();
  const { originalWidth, originalHeight } = useCanvasStore.getState();
  if (!crop.isCropping || !(originalWidth > 0 && originalHeight > 0)) return false;
  const rect = crop.cropRect ?? defaultCropRect(originalWidth, originalHeight);
  try {
    await useCanvasStore.getState().cropImage(rect);
  } catch (e) {
    console.error('[CropOverlay:applyCrop]', e);
    showToast.error(i18n.t('messages:error', { defaultValue: 'Error' }), e instanceof Error ? e.message : String(e));
    return false;
  }
  useCropStore.getState().applyCrop();
  return true;
}
