// A snapshot as the core sends it, with two found models, one loaded.
export const DIR = 'C:\\Users\\Test\\AppData\\Roaming\\Voxtrellis\\models';
export const MODEL_A = DIR + '\\parakeet-vevovivoz-Q8_0.gguf';
export const MODEL_B = 'C:\\Users\\Test\\.cache\\huggingface\\hub\\models--x--y\\snapshots\\abc\\small.gguf';
const day = (iso) => new Date(iso).getTime();

export function snapshot(overrides = {}) {
  return {
    version: '0.2.0',
    settings: {
      model: MODEL_A, device: 'cpu', threads: 0, language: 'de', hotkey: 'ctrl_left+super_left', cancel_key: 'escape',
      mode: 'ptt', microphone: '', paste_method: 'ctrl_v', restore_clipboard: true, trailing_space: true, sounds: false,
      overlay: true, live_preview: true, history_limit: 50, autostart: false, start_hidden: false,
      replacements: [{ from: 'Voks', to: 'Vox' }], vocabulary: ['Ableton', 'Sennheiser'],
    },
    status: { state: 'idle', message: '' },
    models: [
      { path: MODEL_A, name: 'parakeet-vevovivoz-Q8_0', file: 'parakeet-vevovivoz-Q8_0.gguf', size_mb: 705, source: 'Voxtrellis-Ordner' },
      { path: MODEL_B, name: 'small', file: 'small.gguf', size_mb: 190, source: 'HuggingFace-Cache' },
    ],
    devices: [{ name: 'CPU', kind: 'cpu', description: 'Prozessor' }],
    microphones: ['Headset', 'USB Mikrofon'],
    engine: {
      model_path: MODEL_A, arch: 'parakeet', variant: 'tdt', backend: 'cpu', device: 'CPU',
      languages: ['de-DE', 'en-US', 'fr-FR', 'es-ES', 'it-IT'], language_detect: true, load_ms: 1234,
    },
    engine_error: null,
    history: [
      { id: day('2025-03-14T09:30:00+01:00'), text: 'Erster Text', audio_ms: 7400, took_ms: 2000, model: 'parakeet-vevovivoz-Q8_0' },
      { id: day('2025-03-13T23:59:00+01:00'), text: 'Zweiter Text', audio_ms: 75000, took_ms: 0, model: '' },
      { id: day('2025-03-01T08:05:00+01:00'), text: 'Dritter Text', audio_ms: 3000, took_ms: 1000, model: 'parakeet-vevovivoz-Q8_0' },
      { id: day('2025-02-01T08:05:00+01:00'), text: 'Vierter Text', audio_ms: 3000, took_ms: 1000, model: 'small' },
    ],
    hotkey_labels: ['Strg links', 'Win links'],
    cancel_labels: ['Esc'],
    models_dir: DIR,
    catalog: [
      { id: 'vevovivoz', name: 'Parakeet Vevovivoz', note: 'Deutsch. Beste Wahl für deutsche Diktate.', size_mb: 705, license: 'CC BY 4.0', source: 'pub/parakeet-vevovivoz-gguf', installed: true },
      { id: 'canary', name: 'Canary 180M Flash', note: 'Klein und schnell.', size_mb: 208, license: 'CC BY 4.0', source: 'pub/canary-180m-flash-gguf', installed: false },
    ],
    download: null,
    ...overrides,
  };
}
