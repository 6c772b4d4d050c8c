// Run as a module worker by the browser check: the package in a worker
// decodes every page of the file at the URL it is sent.
import { init, open } from '../pcx/index.js';

onmessage = async ({ data: url }) => {
  try {
    await init();
    const file = open(new Uint8Array(await (await fetch(url)).arrayBuffer()));
    const pages = [];
    for (let number = 1; number <= file.pageCount; ++number) pages.push(file.decode(number));
    file.close();
    postMessage({ pages }, pages.map((p) => p.data.buffer));
  } catch (error) {
    postMessage({ error: String(error) });
  }
};
