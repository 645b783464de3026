import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { drawMarks } from '../../src/marks.js';
import { recorder } from './canvas-recorder.mjs';

describe('drawMarks', () => {
  const draw = (marks, w = 1000, h = 1000) => {
    const log = [];
    drawMarks(recorder(log), marks, w, h);
    return log;
  };
  const strokes = (log) => log.filter((e) => e[0] === 'set' && e[1] === 'lineWidth').map((e) => e[2]);
  const mark = (more) => ({ type: 'rect', color: 'red', x1: 0.1, y1: 0.2, x2: 0.3, y2: 0.4, ...more });

  test('nothing to draw leaves the context untouched', () => {
    for (const [marks, w, h] of [[undefined, 10, 10], [[], 10, 10], [[mark()], 0, 10], [[mark()], 10, -1], [[mark()], NaN, 10]]) {
      assert.deepEqual(draw(marks, w, h), []);
    }
  });

  test('stroke is 0.9 % of the shorter side, at least 0.7 px; the halo 1.65 times that', () => {
    for (const [w, h, stroke] of [[1600, 1200, 10.8], [50, 40, 0.7], [1200, 1600, 10.8], [100, 100, 0.9]]) {
      const [haloWidth, colourWidth] = strokes(draw([mark()], w, h));
      assert.ok(Math.abs(colourWidth - stroke) < 1e-9, `${w}×${h}`);
      assert.ok(Math.abs(haloWidth - stroke * 1.65) < 1e-9);
    }
    assert.ok(Math.abs(strokes(draw([mark()], 1600, 1200))[0] - 17.82) < 1e-9);
  });

  test('state saved, clipped to the picture, round joins and caps, restored', () => {
    const log = draw([mark()], 200, 100);
    assert.deepEqual(log.slice(0, 6), [['save'], ['beginPath'], ['rect', 0, 0, 200, 100], ['clip'],
      ['set', 'lineJoin', 'round'], ['set', 'lineCap', 'round']]);
    assert.deepEqual(log.at(-1), ['restore']);
  });

  test('shapes, colours and the halo under each mark, in list order', () => {
    const log = draw([
      { type: 'ellipse', color: 'yellow', x1: 0.5, y1: 0.5, x2: 0.1, y2: 0.3 },
      { type: 'rect', color: 'green', x1: 0.9, y1: 0.8, x2: 0.2, y2: 0.1 },
    ], 1000, 500).slice(6);
    const [ellipse] = log.filter((e) => e[0] === 'ellipse');
    assert.deepEqual(ellipse.slice(1, 5).map((v) => Number(v.toFixed(9))), [300, 200, 200, 50]);
    assert.deepEqual(ellipse.slice(5), [0, 0, 2 * Math.PI]);
    assert.deepEqual(log.filter((e) => e[0] === 'rect')[0].map((v) => (typeof v === 'number' ? Number(v.toFixed(9)) : v)),
      ['rect', 900, 400, -700, -350]);
    const paint = log.filter((e) => e[0] === 'stroke' || e[1] === 'strokeStyle').map((e) => e[2] ?? 'stroke');
    assert.deepEqual(paint, ['rgba(23,28,34,0.78)', 'stroke', '#FFDB15', 'stroke', 'rgba(23,28,34,0.78)', 'stroke', '#E62728', 'stroke']);
  });

  test('arrow: shaft and two head strokes of min(0.48 × length, 5.4 × stroke)', () => {
    const heads = (m, w, h) => {
      const moves = draw([m], w, h).filter((e) => e[0] === 'moveTo' || e[0] === 'lineTo');
      assert.equal(moves.length, 6);
      const [, ex, ey] = moves[1];
      return [moves[3], moves[5]].map(([, x, y]) => [Math.hypot(x - ex, y - ey), Math.atan2(ey - y, ex - x)]);
    };
    const side = 10 / 0.009;
    const short = heads({ type: 'arrow', x1: 0, y1: 0, x2: 10 / side, y2: 0 }, side, side);
    assert.ok(short.every(([len]) => Math.abs(len - 4.8) < 1e-9));
    assert.deepEqual(short.map(([, a]) => Number(a.toFixed(9))), [-0.5, 0.5]);
    const long = heads({ type: 'arrow', x1: 0.1, y1: 0.9, x2: 0.9, y2: 0.1 }, 1000, 1000);
    assert.ok(long.every(([len]) => Math.abs(len - 9 * 5.4) < 1e-9));
    const zero = heads({ type: 'arrow', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5 }, 100, 100);
    assert.ok(zero.every(([len]) => len === 0));
  });

  test('marks with bad coordinates or an unknown type are skipped, the others drawn', () => {
    const bad = [
      mark({ x2: 1.2 }), mark({ x1: '0.5' }), mark({ y1: NaN }), mark({ y2: -0.01 }), mark({ x2: Infinity }),
      mark({ type: 'line' }), mark({ type: undefined }), null, 'rect',
    ];
    const log = draw([...bad, mark({ x1: 0, y1: 1, x2: 1, y2: 0 })]);
    assert.equal(log.filter((e) => e[0] === 'stroke').length, 2);
    assert.equal(log.filter((e) => e[0] === 'rect').length, 2, 'the clip and the one good mark');
  });
});
