// The floors of the pages, lowest first. A folder imports only folders on its own floor or on
// the floors below it, and no folders import each other in a cycle (each folder of `editor/`
// counts as a folder of its own). `npm run depcruise` checks it; scripts/test.sh runs that.
//
// A lower floor that must reach something above it gets a function passed in (a registration
// such as the canvas decorations or the toast preferences) instead of importing it.
const floors = [
  // The bridge to native code, page events, platform facts, the catalogues of texts.
  ['lib', ['lib', 'i18n']],
  // What every page's features build on: the one dialog frame, toasts, select, slider, colour
  // picker, icons, key caps, the page's style sheets.
  ['ui', ['ui', 'styles']],
  // The stores (settings, recording state, the editor's stores) and the editor's model.
  ['state', ['stores', 'editor/model', 'editor/stores']],
  // Painting the beautified image and its watermark.
  ['painting', ['editor/beautify', 'editor/watermark']],
  // Composing the editor's image and encoding, saving and copying it.
  ['composing', ['editor/export']],
  // Services the features call: the capture controller, OCR, translation, upload.
  ['services', ['capture', 'ocr', 'translation', 'upload']],
  // What the user works with.
  [
    'features',
    [
      'editor/canvas',
      'editor/panels',
      'editor/templates',
      'editor/batch',
      'editor/combine',
      'settings',
      'pickers',
      'recording',
      'quick-markup',
      'pin',
      'thumbnail',
      'countdown',
      'overlay',
    ],
  ],
  // The main window and one entry per page, and the test hooks under WebDriver.
  ['top', ['main', 'pages']],
];

const folderPattern = (folders) => `^src/(${folders.join('|')})/`;
const everyFolder = floors.flatMap(([, folders]) => folders);

const upward = floors.slice(0, -1).map(([name, folders], i) => ({
  name: `${name}-imports-no-higher-floor`,
  comment: `The ${name} floor imports only itself and the floors below it.`,
  severity: 'error',
  from: { path: folderPattern(folders) },
  to: { path: folderPattern(floors.slice(i + 1).flatMap(([, above]) => above)) },
}));

module.exports = {
  forbidden: [
    {
      name: 'no-folder-cycle',
      comment: 'No folders import each other in a cycle.',
      severity: 'error',
      scope: 'folder',
      from: {},
      to: { circular: true },
    },
    ...upward,
    {
      name: 'every-folder-on-a-floor',
      comment: 'A new folder of src/ is placed on a floor in .dependency-cruiser.cjs.',
      severity: 'error',
      from: { path: '^src/', pathNot: folderPattern(everyFolder) },
      to: {},
    },
    {
      name: 'imports-a-folder-on-no-floor',
      comment: 'A new folder of src/ is placed on a floor in .dependency-cruiser.cjs.',
      severity: 'error',
      from: {},
      to: { path: '^src/', pathNot: folderPattern(everyFolder) },
    },
  ],
  options: {
    // The page modules only: the tests and their helpers may reach any floor.
    exclude: { path: ['\\.test\\.tsx?$', '^src/test/'] },
    doNotFollow: { path: 'node_modules' },
    // Type-only imports tie folders together as much as any other import.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] },
  },
};
