// The look of the settings dialog's text fields.
export const FIELD_STYLE = {
  width: '100%',
  padding: '6px 8px',
  borderRadius: 8,
  border: '1px solid rgb(127 127 127 / 0.35)',
  background: 'transparent',
  color: 'inherit',
  boxSizing: 'border-box',
} as const;
