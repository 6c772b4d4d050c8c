// Headless Chromium loads the viewer from a loopback server, opens DCX
// files through its file input, and every page's canvas pixels must equal
// the tool's decoding; the package in a module worker must decode the same
// pages to the same pixels; a screenshot is kept. Talks to Chromium over its
// DevTools pipe (fds 3 and 4): no package beyond Node and Chromium.
// Usage: node browser.mjs SCREENSHOT.png DCX...
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { built, firstDifference, graphicsMagickDecode, remove, scratch, toolDecode } from './support.mjs';

const [screenshot, ...files] = process.argv.slice(2);
const viewer = path.join(built, 'viewer');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const workerCheck = path.join(path.dirname(fileURLToPath(import.meta.url)), 'worker-check.mjs');
// The viewer's folder, the worker check at /check/worker-check.mjs and the
// files under check at /check/file/N.
function served(pathname) {
  if (pathname === '/check/worker-check.mjs') return workerCheck;
  const given = /^\/check\/file\/(\d+)$/.exec(pathname);
  if (given) return files[Number(given[1])];
  const file = path.join(viewer, path.normalize(pathname));
  return file.startsWith(viewer) ? file : null;
}
const server = createServer((request, response) => {
  const file = served(decodeURIComponent(new URL(request.url, 'http://x').pathname));
  if (!file || !existsSync(file)) { response.writeHead(404).end(); return; }
  response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
  createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

const browser = ['chromium', 'chromium-headless-shell'].find((b) => existsSync(`/usr/bin/${b}`));
const profile = scratch();
const chromium = spawn(`/usr/bin/${browser}`, ['--headless=new', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
  `--user-data-dir=${profile}`, '--window-size=1200,800', '--no-first-run', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let stderr = '';
chromium.stderr.on('data', (d) => { stderr += d; });
const waiting = new Map();
const events = [];
let next = 0;
let pending = '';
chromium.stdio[4].on('data', (chunk) => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf('\0')) >= 0) {
    const message = JSON.parse(pending.slice(0, end));
    pending = pending.slice(end + 1);
    if (message.id !== undefined && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      message.error ? reject(new Error(JSON.stringify(message.error))) : resolve(message.result);
    } else {
      events.push(message);
    }
  }
});
function send(method, params = {}, sessionId) {
  const id = ++next;
  chromium.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let failures = 0;
let passes = 0;
const work = scratch();
const timer = setTimeout(() => { console.error('the browser check took over 120 s'); process.exit(1); }, 120000);
try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => send(method, params, sessionId);
  await page('Page.enable');
  await page('Runtime.enable');
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(exceptionDetails)}`);
    return result.value;
  };
  const until = async (expression, what) => {
    for (let i = 0; i < 200; ++i) {
      if (await evaluate(expression)) return;
      await sleep(50);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  await page('Page.navigate', { url });
  await until(`document.readyState === 'complete' && typeof window.pcxViewer === 'object'`, 'the viewer');
  const base64 = `(data) => { let t = ''; for (let i = 0; i < data.length; i += 0x8000) t += String.fromCharCode(...data.subarray(i, i + 0x8000)); return btoa(t); }`;
  for (const [index, file] of files.entries()) {
    const fromWorker = await evaluate(`new Promise((resolve) => {
      const worker = new Worker('/check/worker-check.mjs', { type: 'module' });
      worker.onerror = (event) => resolve({ error: event.message || 'the worker failed to start' });
      worker.onmessage = ({ data }) => {
        worker.terminate();
        if (data.error) resolve(data);
        else resolve({ pages: data.pages.map((p) => ({ width: p.width, height: p.height, data: (${base64})(p.data) })) });
      };
      worker.postMessage('/check/file/${index}');
    })`);
    if (fromWorker.error) {
      ++failures;
      console.log(`not ok: ${file} in a worker: ${fromWorker.error}`);
    } else {
      fromWorker.pages.forEach((p, i) => {
        const difference = firstDifference({ ...p, data: new Uint8ClampedArray(Buffer.from(p.data, 'base64')) }, toolDecode(file, i + 1, work));
        if (difference) ++failures; else ++passes;
        console.log(`${difference ? 'not ok' : 'ok'}: ${file} page ${i + 1} in a worker${difference ? `: ${difference}` : ''}`);
      });
    }
    const { root } = await page('DOM.getDocument');
    const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
    await page('DOM.setFileInputFiles', { nodeId, files: [path.resolve(file)] });
    await until(`window.pcxViewer.shown === 1 && document.getElementById('status').textContent.includes(${JSON.stringify(path.basename(file))})`, `${file} to open`);
    const count = await evaluate('window.pcxViewer.pageCount');
    for (let number = 1; number <= count; ++number) {
      await evaluate(`window.pcxViewer.show(${number})`);
      const size = await evaluate('window.pcxViewer.size()');
      const data = new Uint8ClampedArray(Buffer.from(await evaluate('window.pcxViewer.pixels()'), 'base64'));
      const expected = toolDecode(file, number, work);
      const difference = firstDifference({ ...size, data }, expected);
      if (difference) {
        ++failures;
        console.log(`not ok: ${file} page ${number}: ${difference}`);
      } else {
        ++passes;
        console.log(`ok: ${file} page ${number} (${size.width} x ${size.height})`);
      }
    }
  }
  // The last page shown at 1:1, then saved as PNG: the download holds the
  // page's pixels (read back by GraphicsMagick).
  const last = files[files.length - 1];
  const shown = await evaluate('window.pcxViewer.shown');
  await evaluate(`document.getElementById('actual').click()`);
  const actual = await evaluate(`(() => { const c = document.getElementById('page'); return parseFloat(c.style.width) * devicePixelRatio === c.width; })()`);
  if (actual) ++passes; else ++failures;
  console.log(`${actual ? 'ok' : 'not ok'}: 1:1 shows one canvas pixel a device pixel`);
  const downloads = path.join(work, 'downloads');
  await send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await evaluate(`document.getElementById('save').click()`);
  const saved = path.join(downloads, `${path.basename(last).replace(/\.[^.]*$/, '')}-${shown}.png`);
  for (let i = 0; i < 100 && !existsSync(saved); ++i) await sleep(50);
  const difference = existsSync(saved) ? firstDifference(graphicsMagickDecode(saved, 0), toolDecode(last, shown, work)) : 'no file was saved';
  if (difference) ++failures; else ++passes;
  console.log(`${difference ? 'not ok' : 'ok'}: page ${shown} saved as PNG${difference ? `: ${difference}` : ''}`);
  await evaluate(`document.getElementById('fit').click()`);
  await sleep(300);
  const shot = await page('Page.captureScreenshot', { format: 'png' });
  writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  console.log(`screenshot: ${screenshot}`);
} catch (error) {
  ++failures;
  console.log(`not ok: ${error.message}\n${stderr.slice(-2000)}`);
} finally {
  clearTimeout(timer);
  chromium.kill();
  server.close();
  await sleep(200);
  remove(profile);
  remove(work);
}
console.log(`browser: ${passes} passed, ${failures} failed`);
process.exitCode = failures ? 1 : 0;
