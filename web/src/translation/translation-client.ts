// The pages' one entry to translation: it reads the provider and the AI endpoint from the
// settings at every call, asks native code to translate, and turns error types into messages.
// The AI provider's key is read from the desktop's credential store for each request; it never
// comes from the settings document and is never logged.
import { writeClipboardText as writeText } from '../lib/shell-ops';
import { AI_API_KEY_CREDENTIAL, nativeCredentialStore, type CredentialStore } from '../lib/credential-store';
import i18n from '../i18n';
import { SETTINGS_KEY, useSettingsStore } from '../stores/settings-store';
import type { AiProviderConfig, TranslationResult, TestConnectionAnswer } from '../lib/native-records';
import { detect_language, test_ai_connection, translate_text } from '../lib/commands';
export type { AiProviderConfig, TranslationResult, TestConnectionAnswer } from '../lib/native-records';

export { TranslationLanguages } from '../lib/languages';

// errorType → key of the "messages" namespace, with its English text.
const ERROR_KEYS: Record<string, [string, string]> = {
  TIMEOUT: ['translate.errors.TIMEOUT', 'Translation timed out. Please try again.'],
  NO_PROVIDER: ['translate.errors.NO_PROVIDER', 'No translation provider configured. Go to Settings to set up AI translation.'],
  AUTH_ERROR: ['translate.errors.INVALID_API_KEY', 'Invalid API key. Please check your configuration.'],
  QUOTA_EXCEEDED: ['translate.errors.QUOTA_EXCEEDED', 'API quota exceeded. Please check your plan.'],
  MODEL_NOT_FOUND: ['translate.errors.MODEL_NOT_FOUND', 'Model not found. Please check the model name.'],
  CONNECTION_FAILED: ['translate.errors.CONNECTION_FAILED', 'Could not connect to the AI server. Is it running?'],
  PARSE_ERROR: ['translate.errors.INVALID_RESPONSE', 'Invalid response from AI server.'],
  SERVER_ERROR: ['translate.errors.SERVER_ERROR', 'AI server error. Please try again.'],
  EMPTY_RESULT: ['translate.errors.EMPTY_RESULT', 'AI returned no translation.'],
  RATE_LIMIT: ['translate.errors.RATE_LIMIT', 'Rate limit reached. Please wait a moment.'],
  NETWORK_ERROR: ['translate.errors.NETWORK_ERROR', 'Network error. Check your connection.'],
  EMPTY_TEXT: ['translate.errors.EMPTY_INPUT', 'No text to translate.'],
};

function message(key: string, fallback: string): string {
  return i18n.t(`messages:${key}`, { defaultValue: fallback });
}

export function createTranslationClient(credentials: CredentialStore = nativeCredentialStore) {
  async function apiKey(): Promise<string> {
    try {
      return (await credentials.get(AI_API_KEY_CREDENTIAL)) ?? '';
    } catch {
      // The failure may quote what it was asked; only the fact is logged.
      console.warn('[translationClient] the credential store is unavailable; sending no API key');
      return '';
    }
  }

  /** The endpoint of the settings, or null unless both the base URL and the model are set. */
  async function aiConfig(): Promise<AiProviderConfig | null> {
    const ai = useSettingsStore.getState().aiProvider;
    if (!ai?.baseUrl || !ai?.model) return null;
    return {
      baseUrl: ai.baseUrl,
      apiKey: await apiKey(),
      model: ai.model,
      systemPrompt: ai.customSystemPrompt ? ai.customSystemPrompt : null,
    };
  }

  return {
    async translate(text: string, targetLang: string): Promise<TranslationResult> {
      if (!text || !text.trim()) return { success: false, error: 'Empty text', errorType: 'EMPTY_TEXT' };
      const provider = useSettingsStore.getState().translationProvider ?? null;
      const config = provider === 'ai' ? await aiConfig() : null;
      return translate_text({ text, targetLang, provider, aiConfig: config });
    },
    async detectLanguage(text: string): Promise<string | null> {
      const code = await detect_language({ text });
      return typeof code === 'string' ? code : null;
    },
    testConnection(config: AiProviderConfig): Promise<TestConnectionAnswer> {
      return test_ai_connection({ config });
    },
    classifyError(result: Pick<TranslationResult, 'errorType' | 'error'>): string {
      const known = result.errorType ? ERROR_KEYS[result.errorType] : undefined;
      if (known) return message(known[0], known[1]);
      return result.error || message('translate.errors.UNKNOWN', 'Translation failed. Please try again.');
    },
  };
}

export const translationClient = createTranslationClient();

/** Writes plain text to the clipboard through the shell. */
export async function writeClipboardText(text: string, label?: string): Promise<void> {
  await writeText(text, label);
}

/**
 * The target language as stored right now: the translation popup changes it from its own window,
 * so the stored document wins over this page's copy (which is brought up to date).
 */
export function currentTargetLanguage(): string {
  const store = useSettingsStore.getState();
  try {
    const raw = localStorage.getItem(SETTINGS_KEY);
    const stored = raw ? JSON.parse(raw)?.state?.translationTargetLanguage : null;
    if (typeof stored === 'string' && stored) {
      if (stored !== store.translationTargetLanguage) store.setTranslationTargetLanguage(stored);
      return stored;
    }
  } catch {
    // An unreadable document counts as absent.
  }
  return store.translationTargetLanguage;
}
