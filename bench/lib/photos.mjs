// Camera-sized test photos, made once by ImageMagick and kept in
// build/bench-cache/photos. Each has its own blurred-noise ground, shapes and
// grain, so that neither the decoder nor the JPEG encoder gets an easy image;
// every fourth one carries EXIF orientation 6, as a phone held upright
// writes it.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { availableParallelism } from 'node:os';
import { promisify } from 'node:util';
import { cacheDir, imageMagick } from './tools.mjs';

const run = promisify(execFile);
// A new recipe gets a new folder, so that no run mixes photos of two recipes.
export const photoDir = join(cacheDir, 'photos-v2');
export const photoName = (i) => `foto-${String(i + 1).padStart(3, '0')}.jpg`;

function drawArgs(i) {
  // A small deterministic generator, so that the same index always gives the same photo.
  let s = (i + 1) * 2654435761 >>> 0;
  const next = (n) => { s = (s * 1103515245 + 12345) >>> 0; return s % n; };
  const colour = () => `rgb(${next(256)},${next(256)},${next(256)})`;
  const args = [];
  for (let k = 0; k < 6; k++) {
    const x = next(3600), y = next(2600), w = 200 + next(1200), h = 200 + next(900);
    const shape = k % 3 === 0 ? `circle ${x},${y} ${x + w / 2},${y}`
      : k % 3 === 1 ? `rectangle ${x},${y} ${x + w},${y + h}` : `line ${x},${y} ${x + w},${y + h}`;
    args.push('-fill', colour(), '-stroke', colour(), '-strokewidth', String(4 + next(30)), '-draw', shape);
  }
  return { args, grain: (0.45 + next(20) / 100).toFixed(2) };
}

async function makeOne(i, magick) {
  const file = join(photoDir, photoName(i));
  const tmp = `${file}.part`;
  const { args, grain } = drawArgs(i);
  await run(magick, ['-limit', 'thread', '2', '-seed', String(i + 1), '-size', '160x120', 'xc:', '+noise', 'Random',
    '-virtual-pixel', 'tile', '-blur', '0x3', '-auto-level', '-filter', 'Cubic', '-resize', '4000x3000!',
    ...args, '-attenuate', grain, '+noise', 'Gaussian', '-quality', '88', `jpeg:${tmp}`]);
  // Sensor-wide pixels, shown upright as 3000 × 4000.
  if (i % 4 === 3) await run('exiftool', ['-q', '-n', '-Orientation=6', '-overwrite_original', tmp]);
  renameSync(tmp, file);
}

// The paths of the first n photos, making those that are missing.
export async function photos(n, log = () => {}) {
  mkdirSync(photoDir, { recursive: true });
  const magick = imageMagick();
  if (!magick) throw new Error('ImageMagick fehlt: die Testfotos können nicht erzeugt werden');
  const missing = [];
  for (let i = 0; i < n; i++) if (!existsSync(join(photoDir, photoName(i)))) missing.push(i);
  if (missing.length) log(`making ${missing.length} photos of 4000 × 3000 in ${photoDir} …`);
  let next = 0;
  const worker = async () => { while (next < missing.length) await makeOne(missing[next++], magick); };
  await Promise.all(Array.from({ length: Math.max(1, Math.floor(availableParallelism() / 2)) }, worker));
  const paths = Array.from({ length: n }, (_, i) => join(photoDir, photoName(i)));
  return { paths, bytes: paths.reduce((sum, p) => sum + statSync(p).size, 0) };
}
