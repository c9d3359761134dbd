import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/app.css';

const container = document.getElementById('thumbnail-root');
if (container) {
  createRoot(container).render(<StrictMode />);
}
