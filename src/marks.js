// The one renderer of marks: arrows, ellipses and rectangles drawn the same
// way on the board's previews, in the editor and into the PDF's images.
// Served as its own file and imported by node tests: no DOM at module level.

const halo = 'rgba(23,28,34,0.78)';
const unit = (v) => typeof v === 'number' && v >= 0 && v <= 1;

export function drawMarks(ctx, marks, width, height) {
  if (!Array.isArray(marks) || !marks.length || !(width > 0) || !(height > 0)) return;
  const stroke = Math.max(0.7, Math.min(width, height) * 0.009);
  ctx.save();
  try {
    ctx.beginPath();
    ctx.rect(0, 0, width, height);
    ctx.clip();
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    for (const mark of marks) {
      if (!mark || ![mark.x1, mark.y1, mark.x2, mark.y2].every(unit)) continue;
      const x = mark.x1 * width;
      const y = mark.y1 * height;
      const endX = mark.x2 * width;
      const endY = mark.y2 * height;
      const dx = endX - x;
      const dy = endY - y;
      ctx.beginPath();
      if (mark.type === 'ellipse') {
        ctx.ellipse(x + dx / 2, y + dy / 2, Math.abs(dx / 2), Math.abs(dy / 2), 0, 0, 2 * Math.PI);
      } else if (mark.type === 'rect') {
        ctx.rect(x, y, dx, dy);
      } else if (mark.type === 'arrow') {
        const angle = Math.atan2(dy, dx);
        const head = Math.min(Math.hypot(dx, dy) * 0.48, stroke * 5.4);
        ctx.moveTo(x, y);
        ctx.lineTo(endX, endY);
        for (const a of [angle - 0.5, angle + 0.5]) {
          ctx.moveTo(endX, endY);
          ctx.lineTo(endX - head * Math.cos(a), endY - head * Math.sin(a));
        }
      } else {
        continue;
      }
      ctx.lineWidth = stroke * 1.65;
      ctx.strokeStyle = halo;
      ctx.stroke();
      ctx.lineWidth = stroke;
      ctx.strokeStyle = mark.color === 'yellow' ? '#FFDB15' : '#E62728';
      ctx.stroke();
    }
  } finally {
    ctx.restore();
  }
}
