// Stages the page exactly as it is served: src/ with the application module
// bundled from src/app/, and the two fonts taken from their npm packages.
import { build } from 'esbuild';
import { mkdirSync, rmSync, copyFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] ?? join(root, 'build', 'page'));
const src = join(root, 'src');

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'fonts'), { recursive: true });
mkdirSync(join(out, 'demo'), { recursive: true });

for (const f of ['index.html', 'styles.css', 'icon.svg', 'pdf.js', 'marks.js', 'font-widths.js', 'image-meta.js']) {
  copyFileSync(join(src, f), join(out, f));
}
for (const f of ['demo.js', 'demo.json', 'logo.png', ...Array.from({ length: 8 }, (_, i) => `0${i + 1}.png`)]) {
  const from = join(src, 'demo', f);
  if (existsSync(from)) copyFileSync(from, join(out, 'demo', f));
}
// The fonts and their licence texts come from their npm packages, straight
// into the staged fonts/ folder; the source tree holds no copy.
const fonts = join(root, 'node_modules', '@fontsource-variable');
for (const [pkg, file, name] of [
  ['inter', 'inter-latin-wght-normal.woff2', 'Inter'],
  ['bricolage-grotesque', 'bricolage-grotesque-latin-wght-normal.woff2', 'BricolageGrotesque'],
]) {
  copyFileSync(join(fonts, pkg, 'files', file), join(out, 'fonts', `${name}-var-latin.woff2`));
  copyFileSync(join(fonts, pkg, 'LICENSE'), join(out, 'fonts', `OFL-${name}.txt`));
}

// The sibling modules are served on their own, so the bundle keeps them as
// imports, written relative to the served app.js.
const served = new Map(['pdf.js', 'marks.js', 'image-meta.js', 'demo/demo.js']
  .map((file) => [join(src, file), `./${file}`]));
const siblings = {
  name: 'siblings',
  setup(b) {
    b.onResolve({ filter: /(pdf|marks|image-meta|demo)\.js$/ }, (args) => {
      const path = served.get(resolve(args.resolveDir, args.path));
      return path ? { path, external: true } : undefined;
    });
  },
};
await build({
  entryPoints: [join(src, 'app.js')],
  outfile: join(out, 'app.js'),
  bundle: true,
  format: 'esm',
  target: 'es2022',
  plugins: [siblings],
  legalComments: 'none',
  absWorkingDir: root,
  logLevel: 'warning',
});
