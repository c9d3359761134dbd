// Whether the system clipboard can take an image, asked of native code once per mount.
import { useEffect, useState } from 'react';
import { isDesktopShell } from '../lib/bridge';
import { clipboard_image_capability } from '../lib/commands';

interface ClipboardCapability {
  status: 'checking' | 'supported' | 'unsupported';
  reason?: string;
}

export function useClipboardCapability(): ClipboardCapability {
  const [cap, setCap] = useState<ClipboardCapability>({ status: 'checking' });
  useEffect(() => {
    if (!isDesktopShell()) {
      setCap({ status: 'unsupported', reason: 'capabilityQueryFailed' });
      return;
    }
    clipboard_image_capability()
      .then((c) => {
        const supported = typeof c === 'boolean' ? c : !!c?.supported;
        setCap({ status: supported ? 'supported' : 'unsupported', reason: typeof c === 'object' ? c?.reason : undefined });
      })
      .catch(() => setCap({ status: 'unsupported', reason: 'capabilityQueryFailed' }));
  }, []);
  return cap;
}
