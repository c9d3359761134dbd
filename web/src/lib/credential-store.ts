// The user's secrets (the AI provider's API key) live in the desktop's credential store, reached
// through native commands; they are never written into the settings document.
import { credential_delete, credential_get, credential_set } from './commands';

/** Where a stored secret went: the desktop's keyring (persistent) or this run's memory only. */
export interface CredentialAnswer {
  persistent: boolean;
  reason?: string;
}

export interface CredentialStore {
  get(name: string): Promise<string | null>;
  set(name: string, secret: string): Promise<CredentialAnswer>;
  delete(name: string): Promise<void>;
}

export const nativeCredentialStore: CredentialStore = {
  async get(name) {
    const value = await credential_get({ name });
    return typeof value === 'string' ? value : null;
  },
  async set(name, secret) {
    const answer = await credential_set({ name, secret });
    return { persistent: answer?.persistent === true, reason: answer?.reason };
  },
  async delete(name) {
    await credential_delete({ name });
  },
};

export const AI_API_KEY_CREDENTIAL = 'ai-provider-api-key';
