// The page's line icons: one outline path each on a 24 × 24 grid, drawn in
// the text colour so that they follow the design and the button state.

export const icons = {
  new: 'M6 3h8l5 5v13H5V3h1m8 0v6h5M9 15h6m-3-3v6',
  open: 'M3 19V5h7l2 3h7v3M3 19l3-8h16l-3 8H3Z',
  save: 'M4 3h13l4 4v14H3V3h1m3 0v6h9V3M7 21v-8h10v8',
  moon: 'M20.5 14A9 9 0 0 1 10 3.5 9 9 0 1 0 20.5 14Z',
  sun: 'M12 2v2m0 16v2M2 12h2m16 0h2M5 5l1 1m12 12 1 1M5 19l1-1M18 6l1-1M17 12a5 5 0 1 1-10 0 5 5 0 0 1 10 0Z',
  info: 'M22 12a10 10 0 1 1-20 0 10 10 0 1 1 20 0ZM12 11v6m0-10v.4',
  image: 'M3 4h18v16H3zM3 16l6-6 7 7m-2-2 3-3 4 4M16 8h.1',
  x: 'M6 6l12 12M6 18 18 6',
  two: 'M3 3h18v7H3zM3 14h18v7H3z',
  four: 'M3 3h7v7H3zM14 3h7v7h-7zM3 14h7v7H3zM14 14h7v7h-7z',
  export: 'M12 3v12m-5-5 5 5 5-5M4 15v5h16v-5',
  demo: 'M8 3h13v13H8zM3 8v13h13M8 13l4-4 3 3 2-2 4 4',
  plus: 'M12 4v16M4 12h16',
  grip: 'M8 5h.2M15 5h.2M8 12h.2M15 12h.2M8 19h.2M15 19h.2',
  calendar: 'M4 5h16v16H4zM4 10h16M8 3v4m8-4v4',
  pen: 'M4 16 17 3l4 4L8 20l-5 1zM14 6l4 4',
  trash: 'M3 6h18M9 6V3h6v3m4 0-1 15H6L5 6m5 4v7m4-7v7',
  arrow: 'M4 20 20 4M9 4h11v11',
  ellipse: 'M22 12a10 7.5 0 1 1-20 0 10 7.5 0 0 1 20 0Z',
  rect: 'M3 5h18v14H3z',
  undo: 'M4 10h10a6 6 0 0 1 0 12h-2M9 5l-5 5 5 5',
  check: 'M3 12l6 6L21 5',
};

const SVG = 'http://www.w3.org/2000/svg';

// Puts the named icon first inside el, replacing the icon it had.
export function icon(el, name) {
  const outline = icons[name];
  if (!outline) return;
  const doc = el.ownerDocument;
  const svg = doc.createElementNS(SVG, 'svg');
  const attributes = {
    class: 'icon', viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false', fill: 'none',
    stroke: 'currentColor', 'stroke-width': name === 'grip' ? '3.2' : '1.9',
    'stroke-linecap': 'round', 'stroke-linejoin': 'round',
  };
  for (const [key, value] of Object.entries(attributes)) svg.setAttribute(key, value);
  const path = doc.createElementNS(SVG, 'path');
  path.setAttribute('d', outline);
  svg.append(path);
  for (const old of el.querySelectorAll(':scope > svg.icon')) old.remove();
  el.prepend(svg);
}

// Every data-icon element of the page and of the templates' content, so that
// each cloned tile already carries its icons.
export function applyIcons() {
  const targets = [...document.querySelectorAll('[data-icon]')];
  for (const template of document.querySelectorAll('template')) {
    targets.push(...template.content.querySelectorAll('[data-icon]'));
  }
  for (const el of targets) icon(el, el.dataset.icon);
}
