// The pages' only road to native code. The shell injects `window.pixmaron` into every page it
// serves before page scripts run; everything here is a thin, typed layer over it.

import { base64ToBytes } from './util';

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface PixmaronBridge {
  label: string;
  invoke(name: string, args?: unknown): Promise<unknown>;
  /** The same call; a long base64 answer may arrive as its bytes instead. */
  invokeBytes?(name: string, args?: unknown): Promise<unknown>;
  /** The same for a PNG the page is to show: its decoded pixels may come beside it (takePixels). */
  invokePicture?(name: string, args?: unknown): Promise<unknown>;
  /** The pixels that the latest picture answer brought for these bytes, once. */
  takePixels?(bytes: Uint8Array): ImageData | null;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  shell(op: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Starts handing bytes to native code; the answer stands for them in one later call's arguments. */
  sendBytes?(bytes: Uint8Array): object;
  assetUrl(path: string): string;
}

declare global {
  interface Window {
    pixmaron?: PixmaronBridge;
  }
}

/** What a listener receives: the event name, a per-page delivery id and the payload. */
export interface EventDelivery<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (delivery: EventDelivery<T>) => void;

export class ShellUnavailableError extends Error {
  constructor() {
    super('The desktop shell is not available');
    this.name = 'ShellUnavailableError';
  }
}

/** True when the page runs inside the desktop shell (the bridge object and its listen exist). */
export function isDesktopShell(): boolean {
  const b = typeof window !== 'undefined' ? window.pixmaron : undefined;
  return !!b && typeof b.listen === 'function';
}

function bridge(): PixmaronBridge {
  const b = typeof window !== 'undefined' ? window.pixmaron : undefined;
  if (!b) throw new ShellUnavailableError();
  return b;
}

let answerWanted: 'bytes' | 'picture' | null = null;

/** Calls a native command. Rejects with the error value exactly as native code sent it. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const wants = answerWanted;
  answerWanted = null;
  try {
    const b = bridge();
    if (wants === 'picture' && typeof b.invokePicture === 'function') return b.invokePicture(name, args) as Promise<T>;
    if (wants && typeof b.invokeBytes === 'function') return b.invokeBytes(name, args) as Promise<T>;
    return b.invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

async function answerAs(kind: 'bytes' | 'picture', call: () => Promise<string>): Promise<Uint8Array> {
  answerWanted = kind;
  let answer: Promise<unknown>;
  try {
    answer = call();
  } finally {
    answerWanted = null;
  }
  const value = await answer;
  return value instanceof Uint8Array ? value : base64ToBytes(value as string);
}

/**
 * Makes `call`, one command whose answer is base64 text or a base64 data URL, and resolves with
 * the bytes it names. The shell hands a long answer's bytes to the page as they are, which for a
 * screenshot or a recording is seconds faster than the text; the answer itself is the same.
 */
export function answerAsBytes(call: () => Promise<string>): Promise<Uint8Array> {
  return answerAs('bytes', call);
}

/**
 * The same for a command that answers a PNG the page is about to show: the shell may hand its
 * decoded pixels beside the bytes, which `takeDecodedPixels` then gives once.
 */
export function answerAsPicture(call: () => Promise<string>): Promise<Uint8Array> {
  return answerAs('picture', call);
}

/**
 * The RGBA pixels of `png` when the latest picture answer brought them (only the latest one's are
 * kept), once; null otherwise, and the PNG must then be decoded as usual.
 */
export function takeDecodedPixels(png: Uint8Array): ImageData | null {
  const b = typeof window !== 'undefined' ? window.pixmaron : undefined;
  return b && typeof b.takePixels === 'function' ? b.takePixels(png) : null;
}

/**
 * Starts handing large bytes to native code ahead of the call that takes them, so that they are
 * on their way while the page goes on: pass the answer in that call's arguments in place of the
 * bytes (once), and leave the bytes unchanged until then. Without the shell's support the bytes
 * themselves, which the call then sends as usual.
 */
export function sendBytesAhead(bytes: Uint8Array): Uint8Array | object {
  const b = typeof window !== 'undefined' ? window.pixmaron : undefined;
  return b && typeof b.sendBytes === 'function' ? b.sendBytes(bytes) : bytes;
}

let deliveryCounter = 0;

/** Listens to a broadcast event; resolves with the function that removes the listener. */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<UnlistenFn> {
  return bridge().listen(event, (e) => {
    deliveryCounter += 1;
    handler({ event: e.event, id: deliveryCounter, payload: e.payload as T });
  });
}

/** Like listen, but the listener removes itself after its first delivery. */
export async function once<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | null = null;
  const remove = () => {
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      fn();
    }
  };
  unlisten = await listen<T>(event, (delivery) => {
    if (fired) return;
    fired = true;
    remove();
    handler(delivery);
  });
  // Delivered while the registration was still settling.
  if (fired) remove();
  return () => {
    fired = true;
    remove();
  };
}

/** Broadcasts an event to every window (this one included). */
export function emit(event: string, payload: unknown = {}): Promise<void> {
  try {
    return bridge().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Broadcasts an event that carries no payload at all ("thumbnail-ready", the Markup button). */
export function emitWithoutPayload(event: string): Promise<void> {
  try {
    return bridge().emit(event);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Calls one of the shell's own operations (granted by window label). The pages call them through
 * the typed functions of `./shell-ops`, which name each operation once.
 */
export function shellOp<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().shell(op, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The asset-protocol address of a local file below the temporary directory. */
export function convertFileSrc(path: string): string {
  const b = typeof window !== 'undefined' ? window.pixmaron : undefined;
  if (b) return b.assetUrl(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}

/** The label of the window this page runs in ("" outside the shell). */
export function currentLabel(): string {
  return (typeof window !== 'undefined' && window.pixmaron?.label) || '';
}

/**
 * Turns a command's error value into text: the message of an error object, else the value
 * converted to text.
 */
export function errorToText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}
