// Settings: the AI translation provider (preset, address, key, model, prompt) and its connection test.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorToText, isDesktopShell } from '../lib/bridge';
import { AiProviderPresets, useSettingsStore } from '../stores/settings-store';
import { Select } from './controls';
import { FIELD_STYLE } from './field-style';
import { credential_store_status, test_ai_connection } from '../lib/commands';

export type ConnectionStatus = 'idle' | 'loading' | 'success' | 'error';

export const CONNECTION_RESET_MS = 5_000;

export function AiBlock() {
  const { t } = useTranslation(['modals']);
  const ai = useSettingsStore((s) => s.aiProvider);
  const setAi = useSettingsStore((s) => s.setAiProvider);
  const [showKey, setShowKey] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [status, setStatus] = useState<ConnectionStatus>('idle');
  const [message, setMessage] = useState('');
  const [keyring, setKeyring] = useState<{ persistent: boolean } | null>(null);
  const reset = useRef<ReturnType<typeof setTimeout> | null>(null);
  const preset = AiProviderPresets[ai.preset] ?? AiProviderPresets.custom;

  useEffect(() => () => {
    if (reset.current) clearTimeout(reset.current);
  }, []);
  useEffect(() => {
    if (!isDesktopShell()) return;
    credential_store_status()
      .then((a) => setKeyring({ persistent: !!a?.persistent }))
      .catch(() => setKeyring({ persistent: false }));
  }, []);

  const canTest = !!ai.baseUrl.trim() && !!ai.model.trim() && (!!ai.apiKey || !preset.requiresKey) && status !== 'loading';

  const test = async () => {
    setStatus('loading');
    setMessage('');
    if (reset.current) clearTimeout(reset.current);
    try {
      const answer = await test_ai_connection({
        config: { baseUrl: ai.baseUrl, apiKey: ai.apiKey, model: ai.model, systemPrompt: ai.customSystemPrompt ? ai.customSystemPrompt : null },
      });
      if (answer?.success) {
        setStatus('success');
        setMessage(answer.translatedText ? `✓ Connected! "Hello" → "${answer.translatedText}"` : '✓ Connected!');
      } else {
        setStatus('error');
        setMessage(`✗ ${answer?.message ?? ''}`);
      }
    } catch (e) {
      setStatus('error');
      setMessage(`✗ Connection failed: ${errorToText(e)}`);
    }
    reset.current = setTimeout(() => {
      setStatus('idle');
      setMessage('');
    }, CONNECTION_RESET_MS);
  };

  return (
    <div data-testid="ai-block" style={{ padding: '4px 0 8px 12px', borderLeft: '2px solid var(--color-accent-300)' }}>
      <Select
        label={t('modals:settings.translation.preset')}
        value={ai.preset}
        options={Object.entries(AiProviderPresets).map(([id, p]) => ({ value: id, label: p.label }))}
        onChange={(id) => {
          const p = AiProviderPresets[id];
          setAi({ preset: id, baseUrl: p.baseUrl, model: p.defaultModel });
        }}
        testId="ai-preset"
      />
      <label style={{ display: 'block', padding: '6px 0' }}>
        <span style={{ fontSize: 14 }}>{t('modals:settings.translation.baseUrl')}</span>
        <input
          type="text"
          data-testid="ai-base-url"
          value={ai.baseUrl}
          readOnly={ai.preset !== 'custom'}
          placeholder={AiProviderPresets.openai.baseUrl}
          onChange={(e) => setAi({ baseUrl: e.target.value.trim() })}
          style={{ ...FIELD_STYLE, opacity: ai.preset !== 'custom' ? 0.6 : 1 }}
        />
      </label>
      <label style={{ display: 'block', padding: '6px 0' }}>
        <span style={{ fontSize: 14 }}>
          {t('modals:settings.translation.apiKey')}
          {!preset.requiresKey && <span style={{ fontSize: 12, opacity: 0.7 }}> {t('modals:settings.translation.apiKeyNotRequired')}</span>}
        </span>
        <span style={{ display: 'flex', gap: 6 }}>
          <input
            type={showKey ? 'text' : 'password'}
            data-testid="ai-api-key"
            value={ai.apiKey}
            autoComplete="off"
            placeholder="sk-..."
            onChange={(e) => setAi({ apiKey: e.target.value.trim() })}
            style={FIELD_STYLE}
          />
          <button type="button" onClick={() => setShowKey((v) => !v)}>
            {showKey ? 'Hide' : 'Show'}
          </button>
        </span>
        {keyring && !keyring.persistent && (
          <span data-testid="keyring-unavailable" style={{ fontSize: 12, color: '#ca8a04' }}>
            No keyring is available: the key is kept only until Pixmaron quits.
          </span>
        )}
      </label>
      <label style={{ display: 'block', padding: '6px 0' }}>
        <span style={{ fontSize: 14 }}>{t('modals:settings.translation.model')}</span>
        <input type="text" data-testid="ai-model" value={ai.model} placeholder={preset.defaultModel || 'gpt-4o-mini'} onChange={(e) => setAi({ model: e.target.value.trim() })} style={FIELD_STYLE} />
      </label>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0' }}>
        <button type="button" data-testid="ai-test" disabled={!canTest} onClick={() => void test()}>
          {status === 'loading' ? (
            <>
              <span className="spinner" aria-hidden="true" /> {t('modals:settings.translation.testing')}
            </>
          ) : (
            t('modals:settings.translation.testConnection')
          )}
        </button>
        {message && (
          <span data-testid="ai-test-message" data-status={status} style={{ fontSize: 12, color: status === 'success' ? '#16a34a' : '#dc2626' }}>
            {message}
          </span>
        )}
      </div>
      <button type="button" onClick={() => setAdvanced((v) => !v)} aria-expanded={advanced} style={{ background: 'none', border: 'none', color: 'inherit', cursor: 'pointer', padding: 0 }}>
        <span style={{ display: 'inline-block', transform: advanced ? 'rotate(90deg)' : 'none', transition: 'transform 0.15s' }}>▶</span> {t('modals:settings.translation.advanced')}
      </button>
      {advanced && (
        <label style={{ display: 'block', padding: '6px 0' }}>
          <span style={{ fontSize: 14 }}>{t('modals:settings.translation.customPrompt')}</span>
          <textarea rows={3} value={ai.customSystemPrompt} placeholder={t('modals:settings.translation.customPromptPlaceholder')} onChange={(e) => setAi({ customSystemPrompt: e.target.value })} style={{ ...FIELD_STYLE, fontFamily: 'monospace' }} />
          <span style={{ fontSize: 12, opacity: 0.7 }}>{t('modals:settings.translation.customPromptHint')}</span>
        </label>
      )}
    </div>
  );
}
