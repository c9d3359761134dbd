// The user's secrets (the AI provider's API key) live in the desktop's credential store, reached
// through native commands; they are never written into the settings document.
import { invoke } from './bridge';

export interface CredentialStore {
  get(name: string): Promise<string | null>;
  set(name: string, secret: string): Promise<void>;
  delete(name: string): Promise<void>;
}

export const nativeCredentialStore: CredentialStore = {
  async get(name) {
    const value = await invoke<string | null>('credential_get', { name });
    return typeof value === 'string' ? value : null;
  },
  async set(name, secret) {
    await invoke('credential_set', { name, secret });
  },
  async delete(name) {
    await invoke('credential_delete', { name });
  },
};

export const AI_API_KEY_CREDENTIAL = 'ai-provider-api-key';
