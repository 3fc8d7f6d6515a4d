// The page functions the backend calls by name (app/core/page_functions.h) are globals of the
// main page: of its views' scripts or of the bridge, which are all loaded into it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadMainPage } = require('./fake_main_page');
const { loadBridge } = require('./fake_page');

const PAGE_FUNCTIONS = path.join(__dirname, '..', '..', 'app', 'core', 'page_functions.h');

// The names of the header's constants, in its order.
function backendPageFunctions() {
  const header = fs.readFileSync(PAGE_FUNCTIONS, 'utf8');
  return [...header.matchAll(/inline constexpr char k\w+\[\] = "([^"]*)";/g)].map((m) => m[1]);
}

test('every page function the backend calls is a global function of the main page', () => {
  const names = backendPageFunctions();
  assert.ok(names.includes('updateUI') && names.includes('externalSearchFromHotkey'), names.join(', '));
  const views = loadMainPage().window;
  const bridge = loadBridge().window;
  const missing = names.filter((name) => typeof views[name] !== 'function' && typeof bridge[name] !== 'function');
  assert.deepEqual(missing, []);
});
