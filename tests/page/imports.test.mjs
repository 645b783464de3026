// The page's modules import one another in one direction only: each has its
// layer, and imports only from layers below its own. In a cycle, a module's
// top-level use of an imported binding can run before that binding exists,
// depending on which module happens to load first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = fileURLToPath(new URL('../..', import.meta.url));

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return entry.name.endsWith('.js') ? [relative(root, path)] : [];
  });
}

// Every module of src/ with the modules it imports, static and dynamic,
// as esbuild resolves them.
async function importGraph() {
  const { metafile } = await build({
    entryPoints: sources(join(root, 'src')), absWorkingDir: root, bundle: true, format: 'esm',
    write: false, outdir: 'out', metafile: true, logLevel: 'silent',
  });
  return new Map(Object.entries(metafile.inputs).map(([file, { imports }]) => [file, imports.map((i) => i.path)]));
}

// The page's layers, lowest first; a module imports only from lower layers.
const LAYERS = [
  ['src/image-meta.js', 'src/marks.js', 'src/font-widths.js', 'src/demo/demo.js'],
  ['src/pdf.js'],
  ['src/app/model.js', 'src/app/icons.js'],
  ['src/app/shell.js'],
  ['src/app/intake.js', 'src/app/channel.js'],
  ['src/app/editor.js', 'src/app/header.js'],
  ['src/app/board.js'],
  ['src/app/project.js'],
  ['src/app/drop.js'],
  ['src/app.js'],
];

// Every import that does not point to a lower layer, and every module
// without a layer, as text.
function layerFaults(graph, layers) {
  const rank = new Map(layers.flatMap((modules, i) => modules.map((m) => [m, i])));
  const faults = [];
  for (const [module, imports] of graph) {
    if (!rank.has(module)) {
      faults.push(`${module} has no layer`);
      continue;
    }
    for (const target of imports) {
      if (rank.has(target) && rank.get(target) >= rank.get(module)) faults.push(`${module} → ${target}`);
    }
  }
  return faults;
}

// The first cycle found, as the path that closes it, or null.
function findCycle(graph) {
  const state = new Map(); // 'open' while on the current path, 'done' once every path from it is walked
  const path = [];
  const visit = (node) => {
    if (state.get(node) === 'done') return null;
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

test('the cycle finder sees a cycle of one, two and three modules, and none in a diamond', () => {
  const cases = [
    [[['a', ['a']]], ['a', 'a']],
    [[['a', ['b']], ['b', ['a']]], ['a', 'b', 'a']],
    [[['x', ['a']], ['a', ['b']], ['b', ['c']], ['c', ['a']]], ['a', 'b', 'c', 'a']],
    [[['a', ['b', 'c']], ['b', ['d']], ['c', ['d']], ['d', []]], null],
  ];
  for (const [edges, cycle] of cases) assert.deepEqual(findCycle(new Map(edges)), cycle, JSON.stringify(edges));
});

test('the layer check refuses imports sideways and upwards and modules without a layer', () => {
  const layers = [['low', 'low2'], ['mid'], ['top']];
  const cases = [
    [[['top', ['mid', 'low']], ['mid', ['low', 'low2']], ['low', []], ['low2', []]], []],
    [[['low', ['low2']], ['low2', []]], ['low → low2']],
    [[['mid', ['top']], ['top', []]], ['mid → top']],
    [[['mid', ['mid']]], ['mid → mid']],
    [[['stray', ['low']], ['low', []]], ['stray has no layer']],
  ];
  for (const [edges, faults] of cases) assert.deepEqual(layerFaults(new Map(edges), layers), faults, JSON.stringify(edges));
});

test('every module of the page imports only from layers below its own', async () => {
  const graph = await importGraph();
  assert.ok(graph.get('src/app.js')?.includes('src/app/board.js'), [...graph.keys()].join(', '));
  assert.deepEqual(layerFaults(graph, LAYERS), []);
});

test('no module of the page imports, through any chain, one that imports it', async () => {
  const graph = await importGraph();
  // The walk reached the page's modules and their imports.
  assert.ok(graph.get('src/app.js')?.includes('src/app/board.js'), [...graph.keys()].join(', '));
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(' → ')}`);
});
