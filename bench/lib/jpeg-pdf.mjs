// Wraps finished JPEG files in a PDF, one A4 page each, without touching their
// bytes (the way a PDF carries a JPEG). The ImageMagick comparison needs it:
// Debian's ImageMagick policy forbids its PDF coder.
import { openSync, readFileSync, writeSync, closeSync } from 'node:fs';

// Width, height and component count from a JPEG's start-of-frame segment.
export function jpegSize(bytes) {
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) throw new Error('not a JPEG segment');
    const marker = bytes[at + 1];
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8], components: bytes[at + 9] };
    }
    at += 2 + length;
  }
  throw new Error('no frame in JPEG');
}

export function writeJpegPdf(files, target) {
  const fd = openSync(target, 'w');
  let offset = 0;
  const offsets = [];
  const put = (data) => { const b = typeof data === 'string' ? Buffer.from(data, 'latin1') : data; writeSync(fd, b); offset += b.length; };
  const object = (n, body) => { offsets[n] = offset; put(`${n} 0 obj\n${body}\nendobj\n`); };
  try {
    put('%PDF-1.6\n%\xe2\xe3\xcf\xd3\n');
    const kids = [];
    let n = 3;
    for (const file of files) {
      const jpeg = readFileSync(file);
      const { width, height, components } = jpegSize(jpeg);
      const space = components === 1 ? '/DeviceGray' : '/DeviceRGB';
      offsets[n] = offset;
      put(`${n} 0 obj\n<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace ${space} ` +
        `/BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`);
      put(jpeg);
      put('\nendstream\nendobj\n');
      const scale = Math.min(555 / width, 800 / height);
      const w = (width * scale).toFixed(2), h = (height * scale).toFixed(2);
      const content = `q ${w} 0 0 ${h} 20 20 cm /I Do Q`;
      object(n + 1, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
      object(n + 2, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /XObject << /I ${n} 0 R >> >> /Contents ${n + 1} 0 R >>`);
      kids.push(`${n + 2} 0 R`);
      n += 3;
    }
    object(1, '<< /Type /Catalog /Pages 2 0 R >>');
    object(2, `<< /Type /Pages /Count ${kids.length} /Kids [${kids.join(' ')}] >>`);
    const xref = offset;
    const rows = [];
    for (let i = 1; i < n; i++) rows.push(`${String(offsets[i]).padStart(10, '0')} 00000 n \n`);
    put(`xref\n0 ${n}\n0000000000 65535 f \n${rows.join('')}trailer\n<< /Size ${n} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  } finally {
    closeSync(fd);
  }
  return offset;
}
