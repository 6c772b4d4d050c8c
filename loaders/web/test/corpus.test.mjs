// Every page of every PCX and DCX file of the corpus through the package in
// Node, against the tool: the same RGBA pixels, or a refusal by both.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { corpus, corpusFiles, firstDifference, loadPackage, remove, scratch, toolDecode } from './support.mjs';

const pcx = await loadPackage();
const files = corpusFiles();
const dir = scratch();
after(() => remove(dir));

test('the corpus is there', { skip: files.length === 0 && `no corpus at ${corpus} (set PCX_CORPUS)` }, () => {
  assert.ok(files.length > 50);
});

for (const file of files) {
  test(path.relative(corpus, file), () => {
    let opened;
    try {
      opened = pcx.open(readFileSync(file));
    } catch (error) {
      assert.ok(error instanceof pcx.PcxError, String(error));
      assert.equal(toolDecode(file, 1, dir), null, `the package refuses the file (${error.message}), the tool decodes it`);
      return;
    }
    try {
      for (const page of opened.pages) {
        const expected = toolDecode(file, page.number, dir);
        let decoded = null;
        try {
          decoded = page.decode();
        } catch (error) {
          assert.ok(error instanceof pcx.PcxError, String(error));
          assert.ok(error.message.length > 0);
        }
        if (expected === null) {
          assert.equal(decoded, null, `page ${page.number}: the tool refuses it, the package decodes it`);
          continue;
        }
        assert.notEqual(decoded, null, `page ${page.number}: the package refuses it, the tool decodes it`);
        assert.equal(decoded.data.length, page.width * page.height * 4);
        assert.equal(firstDifference(decoded, expected), null, `page ${page.number}`);
      }
    } finally {
      opened.close();
    }
  });
}
