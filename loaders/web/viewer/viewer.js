// The viewer: a PCX or DCX file opened from a drop or the file picker is
// read here, in this page, by the package; nothing is sent anywhere.
import { init, open, PcxError } from './pcx/index.js';

const $ = (id) => document.getElementById(id);
const canvas = $('page');
const stage = $('stage');
const state = { file: null, name: '', current: 0, fit: true };

function say(text, error = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
}

function draw(target, rgba) {
  target.width = rgba.width;
  target.height = rgba.height;
  target.getContext('2d').putImageData(new ImageData(rgba.data, rgba.width, rgba.height), 0, 0);
}

function layout() {
  $('fit').setAttribute('aria-pressed', String(state.fit));
  $('actual').setAttribute('aria-pressed', String(!state.fit));
  stage.classList.toggle('actual', !state.fit);
  if (!canvas.width) return;
  if (state.fit) {
    const scale = Math.min((stage.clientWidth - 16) / canvas.width, (stage.clientHeight - 16) / canvas.height);
    canvas.style.width = `${Math.max(1, Math.floor(canvas.width * scale))}px`;
    canvas.style.height = `${Math.max(1, Math.floor(canvas.height * scale))}px`;
  } else {
    canvas.style.width = `${canvas.width / devicePixelRatio}px`;
    canvas.style.height = `${canvas.height / devicePixelRatio}px`;
  }
}

function facts(page) {
  const rows = [
    ['Page', `${page.number} of ${state.file.pageCount}`],
    ['Size', `${page.width} × ${page.height}`],
    ['Depth', `${page.depth} bits (${page.planes} plane${page.planes === 1 ? '' : 's'} of ${page.planeBits})`],
    ['Resolution', `${page.dpi.x} × ${page.dpi.y} dpi`],
    ['Version', String(page.version)],
    ['Encoding', page.encoding === 1 ? 'run-length' : page.encoding === 0 ? 'none' : String(page.encoding)],
    ['Palette', page.palette ? `${page.palette.length / 3} colours (${page.paletteKind})` : 'none'],
    ['Bytes', `${page.start} to ${page.end}`],
  ];
  const box = $('facts');
  box.replaceChildren();
  const list = document.createElement('dl');
  for (const [term, value] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
  const dt = document.createElement('dt');
  dt.textContent = 'Damage';
  const dd = document.createElement('dd');
  if (page.damage.length === 0) {
    dd.textContent = 'none';
  } else {
    dd.className = 'damage';
    const items = document.createElement('ul');
    for (const d of page.damage) {
      const item = document.createElement('li');
      item.textContent = d.name === 'short-data' ? `${d.text} (row ${page.shortRow})` : d.text;
      item.dataset.damage = d.name;
      items.append(item);
    }
    dd.append(items);
  }
  list.append(dt, dd);
  box.append(list);
  if (page.palette) {
    const swatches = document.createElement('div');
    swatches.className = 'palette';
    for (let i = 0; i < page.palette.length; i += 3) {
      const s = document.createElement('span');
      s.style.background = `rgb(${page.palette[i]}, ${page.palette[i + 1]}, ${page.palette[i + 2]})`;
      swatches.append(s);
    }
    box.append(swatches);
  }
}

function show(number) {
  const page = state.file.pages[number - 1];
  state.current = number;
  for (const b of $('thumbnails').children) b.setAttribute('aria-current', String(Number(b.dataset.page) === number));
  facts(page);
  try {
    draw(canvas, page.decode());
    $('save').disabled = false;
    say(`${state.name}: page ${number} of ${state.file.pageCount}`);
  } catch (error) {
    canvas.width = 0;
    canvas.height = 0;
    $('save').disabled = true;
    say(`${state.name}, page ${number}: ${error instanceof PcxError ? error.message : error}`, true);
  }
  layout();
}

function thumbnails() {
  const nav = $('thumbnails');
  nav.replaceChildren();
  if (state.file.pageCount < 2) return;
  for (const page of state.file.pages) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.page = String(page.number);
    button.title = `Page ${page.number}`;
    const thumb = document.createElement('canvas');
    const label = document.createElement('span');
    label.textContent = String(page.number);
    button.append(thumb, label);
    button.addEventListener('click', () => show(page.number));
    nav.append(button);
    // Thumbnails are drawn one at a time after the first page is shown.
    setTimeout(() => {
      try {
        const full = document.createElement('canvas');
        draw(full, page.decode());
        const scale = Math.min(1, 96 / full.width, 128 / full.height);
        thumb.width = Math.max(1, Math.round(full.width * scale));
        thumb.height = Math.max(1, Math.round(full.height * scale));
        thumb.getContext('2d').drawImage(full, 0, 0, thumb.width, thumb.height);
      } catch {
        label.textContent = `${page.number} (cannot be shown)`;
      }
    }, 0);
  }
}

async function load(file) {
  say(`Reading ${file.name}…`);
  try {
    await init();
    const opened = open(new Uint8Array(await file.arrayBuffer()));
    if (state.file) state.file.close();
    state.file = opened;
    state.name = file.name;
    thumbnails();
    show(1);
  } catch (error) {
    say(`${file.name}: ${error instanceof PcxError ? error.message : error}`, true);
  }
}

$('file').addEventListener('change', (event) => {
  if (event.target.files.length) load(event.target.files[0]);
});
$('fit').addEventListener('click', () => { state.fit = true; layout(); });
$('actual').addEventListener('click', () => { state.fit = false; layout(); });
$('save').addEventListener('click', () => {
  canvas.toBlob((blob) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `${state.name.replace(/\.[^.]*$/, '')}${state.file.pageCount > 1 ? `-${state.current}` : ''}.png`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }, 'image/png');
});
addEventListener('resize', layout);
addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dragging'); });
addEventListener('dragleave', () => document.body.classList.remove('dragging'));
addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  if (event.dataTransfer.files.length) load(event.dataTransfer.files[0]);
});

// For checks run from outside: the page's pixels as the canvas holds them.
window.pcxViewer = {
  get pageCount() { return state.file ? state.file.pageCount : 0; },
  get shown() { return state.current; },
  show,
  pixels() {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  },
  size() { return { width: canvas.width, height: canvas.height }; },
};
init().catch((error) => say(`The decoder cannot be loaded: ${error}`, true));
