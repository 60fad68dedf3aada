// A real browser plays the fake game through the proxy: Debian's chromium,
// headless, driven by playwright-core. The fake game and the proxy run as the
// built programs, in a temporary working directory and VELMORA_DIRECTORY.
//
//   node tests/e2e/run.mjs --build build [--chromium /usr/bin/chromium]
//
// The chromium is the one given, else $VELMORA_E2E_CHROMIUM, else the first of
// chromium, chromium-browser, google-chrome on PATH. The screenshot lands in
// <build>/e2e/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, copyFileSync } from 'node:fs';
import { constants } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { childEnvironment, demoDownloadSettings, findOnPath, killAllNow, makeRunFolders, processesWithHome,
         startFakeGame, startProxy, stopAll } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const sourceDir = resolve(here, '../..');
const { values: options } = parseArgs({
  options: { build: { type: 'string', default: join(sourceDir, 'build') }, chromium: { type: 'string' } },
});
const buildDir = resolve(options.build);
const outputDir = join(buildDir, 'e2e');

// Everything this run started ends with it, however it ends.
process.on('exit', killAllNow);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => { killAllNow(); process.exit(128 + constants.signals[signal]); });
}
// A run that hangs past this fails on its own, before ctest's limit.
const RUN_LIMIT_MS = 240000;
setTimeout(() => {
  console.error(`e2e: the run took longer than ${RUN_LIMIT_MS} ms; stopping it`);
  killAllNow();
  process.exit(1);
}, RUN_LIMIT_MS).unref();

for (const program of ['velmora', 'fake_game_server']) {
  if (!existsSync(join(buildDir, program))) {
    console.error(`e2e: no ${program} in ${buildDir} (build the tree first, or pass --build DIR)`);
    process.exit(1);
  }
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.error(`e2e: playwright-core is not installed in tests/e2e (run tools/install-deps): ${e.message}`);
  process.exit(1);
}
const browserPath = options.chromium || process.env.VELMORA_E2E_CHROMIUM ||
                    findOnPath(['chromium', 'chromium-browser', 'google-chrome']);
if (!browserPath) {
  console.error('e2e: no chromium on PATH (run tools/install-deps, or pass --chromium PATH)');
  process.exit(1);
}

// Marks every page it prints, visibly, with the path it saw.
const TEST_PRINTER = `-- Marks every page the proxy prints, so that the browser test sees it ran.
local mark = '<div id="e2e-mark" style="background: #ffd84d; padding: 4px">printer.lua saw ' .. path .. '</div>'
local marked, n = string.gsub(text, "</body>", function() return mark .. "</body>" end, 1)
if n == 0 then marked = text .. mark end
return marked
`;

// The guide's game-data example, as docs/scripting.md gives it: the code of the
// ```lua block that runs as process-page.lua and gives "fake potion, ...", and
// the text after its "-- gives: ".
function guideGameDataExample() {
  const guide = readFileSync(join(sourceDir, 'docs/scripting.md'), 'utf8');
  for (const [, code] of guide.matchAll(/^```lua\n([\s\S]*?)^```$/gm)) {
    const gives = /^-- gives: (fake potion, .*)$/m.exec(code);
    if (/^-- runs as: process-page\.lua$/m.test(code) && gives) return { code, gives: gives[1] };
  }
  throw new Error('docs/scripting.md has no process-page.lua example that gives "fake potion, ..."');
}

// The game's own login hash, as its page computes it.
function fnv(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) { h ^= s.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0; }
  return ('0000000' + h.toString(16)).slice(-8);
}

// What AddressSanitizer, UBSan and ThreadSanitizer print, in their trees.
const SANITIZER_REPORT = /Sanitizer|runtime error:/;

const NAME = 'Quill';
const PASSWORD = 'correct horse 7';
const SESSION = '0123456789abcdef';               // the fake game's session cookie value
const CHALLENGE = '5f3c9a';

// What the game received, from the fake game's own listing.
const gameRequests = (game) => game.lines().filter((l) => /^(GET|POST|HEAD|PUT) /.test(l));
const formPosts = (game, path) => gameRequests(game).filter((l) => l.startsWith(`POST ${path}`));

describe('a browser plays the fake game through the proxy', { timeout: RUN_LIMIT_MS }, () => {
  let folders, game, proxy, browser, context, page, pwdHash;
  const proxyBase = () => `http://127.0.0.1:${proxy.port}`;
  const offSite = [];  // requests the browser tried to send anywhere but a proxy of this run
  const proxyPorts = new Set();
  const mark = (p) => p.locator('#e2e-mark');

  // A browser context that may reach only the proxies of this run.
  async function newContext(settings) {
    const made = await browser.newContext(settings);
    made.setDefaultTimeout(30000);
    await made.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1' && proxyPorts.has(Number(url.port))) return route.continue();
      offSite.push(route.request().url());
      return route.abort();
    });
    return made;
  }

  before(async () => {
    const t0 = Date.now();
    mkdirSync(outputDir, { recursive: true });
    folders = makeRunFolders(sourceDir, { 'printer.lua': TEST_PRINTER });
    game = await startFakeGame(buildDir, childEnvironment(folders.home, {}), folders.root);
    proxy = await startProxy(buildDir, folders, game.base, {});
    proxyPorts.add(proxy.port);
    browser = await chromium.launch({
      executablePath: browserPath,
      headless: true,
      // On a closed network the browser's own background traffic only fails.
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--disable-default-apps',
             '--disable-domain-reliability', '--disable-client-side-phishing-detection'],
      env: childEnvironment(folders.home, {}),
      timeout: 60000,
    });
    context = await newContext({ viewport: { width: 900, height: 600 } });
    page = await context.newPage();
    console.log(`# set-up took ${Date.now() - t0} ms (chromium ${browser.version()} at ${browserPath})`);
  });

  // Whatever the tests did, nothing of the run outlives it.
  after(async () => {
    try {
      if (browser?.isConnected()) await browser.close();
    } finally {
      await stopAll();
      if (folders) {
        for (const pid of processesWithHome(folders.home)) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
        }
        folders.remove();
      }
    }
  });

  it('starts the proxy without a data update, since the stamps are fresh', async () => {
    assert.equal(proxy.lines()[0], 'Starting...');
    assert.ok(!proxy.lines().some((l) => l.startsWith('Updating data files')), proxy.report());
  });

  it('refuses a login form that sends the password in clear, before the game sees it', async () => {
    const plain = await newContext({ javaScriptEnabled: false });
    try {
      const p = await plain.newPage();
      await p.goto(`${proxyBase()}/login.php`);
      await p.fill('input[name=loginname]', NAME);
      await p.fill('input[name=password]', PASSWORD);
      await Promise.all([p.waitForLoadState('load'), p.click('input[type=submit]')]);
      await p.waitForFunction(() => document.body && document.body.innerText.includes('Non-secure login rejected.'));
      assert.deepEqual(formPosts(game, '/login.php'), []);
    } finally {
      await plain.close();
    }
  });

  it('logs in through the game\'s own login page, which hashes the password', async () => {
    const shown = await page.goto(`${proxyBase()}/login.php`);
    assert.equal(shown.status(), 200);
    assert.equal(await page.title(), 'The Game: log in');
    await page.fill('input[name=loginname]', NAME);
    await page.fill('input[name=password]', PASSWORD);
    await Promise.all([page.waitForURL(`${proxyBase()}/main.php`), page.click('input[type=submit]')]);
    assert.match(await page.innerText('body'), new RegExp(`Welcome, ${NAME}\\. Turns played: 1200\\.`));

    // The game saw the hash and an empty password field, and nothing else of it.
    const hash = fnv(`${NAME}:${PASSWORD}:${CHALLENGE}`);
    assert.deepEqual(formPosts(game, '/login.php'),
                     [`POST /login.php body challenge=${CHALLENGE}&response=${hash}&loginname=${NAME}&password=`]);
    const cookies = await context.cookies(proxyBase());
    assert.ok(cookies.some((c) => c.name === 'PHPSESSID' && c.value === SESSION), JSON.stringify(cookies));
    await proxy.waitForLine(`Logging in as ${NAME} (ascension 7)`);
    for (const file of ['sessionmap.sqlite3', `char-${NAME}.state`, `ascension-${NAME}-7.state`,
                        `day-${NAME}-7-3.state`]) {
      assert.ok(existsSync(join(folders.base, 'state', file)), file);
    }
  });

  it('shows what printer.lua adds to a page', async () => {
    await assert.doesNotReject(mark(page).waitFor({ state: 'visible' }));
    assert.equal(await mark(page).innerText(), 'printer.lua saw /main.php');
    await page.screenshot({ path: join(outputDir, 'main-page.png'), fullPage: true });
    assert.ok(statSync(join(outputDir, 'main-page.png')).size > 1000);
  });

  it('follows links: two fights at an adventure, each won, cost a turn each', async () => {
    for (const played of [1201, 1202]) {
      await Promise.all([page.waitForURL(`${proxyBase()}/adventure.php?snarfblat=1`), page.click('text=Adventure')]);
      assert.match(await page.innerText('body'), /You enter The Fake Cave\. A fake monster attacks you!/);
      assert.equal(await mark(page).innerText(), 'printer.lua saw /adventure.php');
      await Promise.all([page.waitForURL(`${proxyBase()}/fight.php?action=attack`), page.click('text=Attack')]);
      assert.match(await page.innerText('body'), /You defeat the fake monster\. It took a turn\./);
      await Promise.all([page.waitForURL(`${proxyBase()}/main.php`), page.click('text=Main')]);
      assert.match(await page.innerText('body'), new RegExp(`Turns played: ${played}\\.`));
    }
    assert.equal(gameRequests(game).filter((l) => l === 'GET /fight.php?action=attack').length, 2);
  });

  it('posts a form, its fields reaching the game as the browser encoded them', async () => {
    const diary = 'Rested & ready: 50% = ½ turn? +1 "ok" <b>';
    await Promise.all([page.waitForURL(`${proxyBase()}/campground.php`), page.click('text=Campground')]);
    await page.fill('input[name=diary]', diary);
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url() === `${proxyBase()}/campground.php` && r.request().method() === 'POST'),
      page.click('input[value=Rest]'),
    ]);
    assert.equal(answer.status(), 200);
    await page.waitForLoadState('load');
    assert.match(await page.innerText('body'), /You rest\. It took a turn\./);
    assert.equal(await page.innerText('#diary'), diary);
    assert.equal(await mark(page).innerText(), 'printer.lua saw /campground.php');
    // The proxy hands the fields to its scripts and encodes them anew: the same
    // fields, not always the same bytes.
    const posts = formPosts(game, '/campground.php');
    assert.equal(posts.length, 1, posts.join('\n'));
    const sent = new URLSearchParams(posts[0].replace('POST /campground.php body ', ''));
    assert.deepEqual([...sent], [['action', 'rest'], ['diary', diary]]);
    await Promise.all([page.waitForURL(`${proxyBase()}/main.php`), page.click('text=Main')]);
    assert.match(await page.innerText('body'), /Turns played: 1203\./);
  });

  it('says a line in chat and polls it back through the chat paths', async () => {
    const line = 'hello from the browser & co';
    await Promise.all([page.waitForURL(`${proxyBase()}/chat.php`), page.click('text=Chat')]);
    pwdHash = await page.getAttribute('input[name=pwd]', 'value');
    assert.match(pwdHash, /^[0-9a-f]{32}$/);
    await page.fill('input[name=graf]', line);
    await Promise.all([page.waitForURL(/\/submitnewchat\.php\?/), page.click('input[value=Say]')]);
    assert.equal(await page.innerText('font'), line);
    // The chat road relays the game's answer without the page scripts.
    assert.equal(await mark(page).count(), 0);

    await page.goBack();
    // What the game's chat does: the page's own script posts a line and polls
    // for new messages.
    const posted = 'héllo ☃ 2';
    const polled = await page.evaluate(async ([posted, pwd]) => {
      const said = await fetch('/submitnewchat.php', {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ graf: posted, pwd }).toString(),
      });
      const answer = await said.text();
      for (let i = 0; i < 50; i++) {
        const r = await fetch('/newchatmessages.php?lasttime=0');
        const text = await r.text();
        if (text.includes('lastseen:2')) return { answer, status: r.status, text };
        await new Promise((done) => setTimeout(done, 100));
      }
      return { answer };
    }, [posted, pwdHash]);
    assert.equal(polled.answer, `<font color=blue>${posted}</font> <a href="chat.php">Back</a>`);
    assert.ok(polled.text, 'the chat poll never showed both lines');
    assert.equal(polled.status, 200);
    assert.equal(polled.text,
                 `<!--lastseen:2--><br><b>${NAME}:</b> hello from the browser &amp; co<br><b>${NAME}:</b> ${posted}`);
    // The chat frame of the page shows them too.
    await page.reload();
    const messages = page.frameLocator('iframe').locator('body');
    assert.match(await messages.innerText(), new RegExp(`${NAME}: ${line}\\s+${NAME}: `));
    assert.ok(gameRequests(game).some((l) => l.startsWith('GET /submitnewchat.php?pwd=')));
    assert.ok(gameRequests(game).some((l) => l.startsWith('POST /submitnewchat.php body ')));
  });

  it('opens the settings page with the pane\'s pwd, and sets a state value through it', async () => {
    await page.goto(`${proxyBase()}/charpane.php`);
    assert.equal(await page.evaluate(() => window.pwdhash), pwdHash);

    await page.goto(`${proxyBase()}/custom-settings?pwd=${pwdHash.replace(/.$/, (c) => (c === '0' ? '1' : '0'))}`);
    assert.equal(await page.innerText('body'), 'Invalid pwd field');

    const shown = await page.goto(`${proxyBase()}/custom-settings?pwd=${pwdHash}`);
    assert.equal(shown.status(), 200);
    assert.match(await page.innerText('body'), /^Empty page\./);
    assert.equal(await mark(page).innerText(), 'printer.lua saw /custom-settings');

    await page.goto(`${proxyBase()}/custom-settings?pwd=${pwdHash}&action=set state&stateset=character` +
                    '&name=colour&value=sky blue');
    assert.equal(readFileSync(join(folders.base, 'state', `char-${NAME}.state`), 'utf8'),
                 'fromList [("colour","sky blue")]\n');
  });

  it('opens the proxy\'s log page, and from it the log of this ascension', async () => {
    const shown = await page.goto(`${proxyBase()}/custom-logs`);
    assert.equal(shown.status(), 200);
    const ascension = page.locator(`a[href="custom-logs?which=${NAME}-7"]`);
    assert.equal(await ascension.innerText(), '7');
    await Promise.all([page.waitForURL(`${proxyBase()}/custom-logs?which=${NAME}-7`), ascension.click()]);
    // One line per run of turns at one place: the two fights' turns stand under
    // their adventure, named by the status's last adventure, and the posted
    // form's turn, at no adventure, shows its fields as the log keeps them
    // (bytes above 127 as escapes).
    assert.deepEqual((await page.innerText('pre')).split('\n'), [
      '[301-302] The Fake Cave',
      '[303] /campground.php ???    Just [("action","rest"),("diary","Rested & ready: 50% = \\194\\189 turn? +1 ' +
        '\\"ok\\" <b>")] -- ???',
    ]);
  });

  it('runs pages asked for one after another in several tabs in that order', async () => {
    // A proxy of its own whose game answers are slow, so that each page waits
    // for the one before it.
    const slowFolders = makeRunFolders(sourceDir, {}, folders.home);
    const slow = await startProxy(buildDir, slowFolders, game.base, { VELMORA_FAKE_LATENCY: '300' });
    proxyPorts.add(slow.port);
    const tabs = [];
    try {
      const loads = [];
      for (let i = 1; i <= 5; i++) {
        const tab = await context.newPage();
        tabs.push(tab);
        loads.push(tab.goto(`http://127.0.0.1:${slow.port}/main.php?tab=${i}`, { timeout: 60000 }));
        await new Promise((done) => setTimeout(done, 200));
      }
      const answers = await Promise.all(loads);
      assert.deepEqual(answers.map((a) => a.status()), [200, 200, 200, 200, 200]);
      const order = gameRequests(game).filter((l) => l.startsWith('GET /main.php?tab=')).map((l) => l.slice(4));
      assert.deepEqual(order, [1, 2, 3, 4, 5].map((i) => `/main.php?tab=${i}`));
    } finally {
      for (const tab of tabs) await tab.close();
      await slow.stop();
      slowFolders.remove();
    }
    assert.ok(!SANITIZER_REPORT.test(slow.err), slow.err);
  });

  it('downloads the game data from the fake game as the demo does, and the guide\'s game-data example works', async () => {
    // A proxy of its own whose data update is due, with the demo's download
    // settings and the guide's example as its process-page.lua.
    const example = guideGameDataExample();
    const downloads = demoDownloadSettings(sourceDir, game.base);
    assert.deepEqual(Object.keys(downloads).sort(), ['VELMORA_DATA_ORIGIN', 'VELMORA_SEMIRARES_ORIGIN',
                                                     'VELMORA_SITE_URL', 'VELMORA_USERSCRIPTS_URL']);
    const demoFolders = makeRunFolders(sourceDir, { 'process-page.lua': example.code }, folders.home,
                                       { stamped: false });
    const demo = await startProxy(buildDir, demoFolders, game.base, downloads);
    proxyPorts.add(demo.port);
    try {
      // The update runs before the proxy listens.
      const lines = demo.lines();
      assert.ok(lines.includes('Data files updated.'), demo.report());
      assert.ok(!lines.some((l) => l.includes('Failed to update data files') || l.includes('load_data_file exception')),
                demo.report());
      for (const file of ['items', 'recipes', 'semirares', 'choice-spoilers', 'pulverize-groups']) {
        assert.ok(existsSync(join(demoFolders.work, 'cache/data', file)), file);
      }
      // The fake game lists its requests a moment after it answers them.
      await game.waitForLine('GET /velmora/files/data-mirror/itemdescs.txt');

      const shown = await page.goto(`http://127.0.0.1:${demo.port}/main.php`);
      assert.equal(shown.status(), 200);
      assert.equal(await page.innerText('body'), example.gives);
    } finally {
      await demo.stop();
      demoFolders.remove();
    }
    assert.ok(!SANITIZER_REPORT.test(demo.err), demo.err);
  });

  it('keeps the password, the session cookie and the pwd hash out of every console and log line', async () => {
    // The last page's log lines are written by the time another page is answered.
    await page.goto(`${proxyBase()}/main.php`);
    const secrets = [PASSWORD, SESSION, pwdHash];
    const logs = ['debug-log.txt', 'lua-log.txt', 'http-log.txt', 'timing-log.txt', 'files-downloaded.txt']
      .map((name) => join(folders.work, name))
      .filter((file) => existsSync(file))
      .map((file) => readFileSync(file, 'utf8'));
    for (const text of [proxy.out, proxy.err, ...logs]) {
      for (const line of text.split('\n')) {
        for (const secret of secrets) assert.ok(!line.includes(secret), `a line holds a secret: ${line}`);
      }
    }
    assert.deepEqual(offSite, []);
  });

  it('ends every process it started: the browser, the proxy and the fake game', async () => {
    // Kept for a look after a failure: the proxy's plain logs and what each
    // process printed.
    for (const name of ['debug-log.txt', 'lua-log.txt', 'http-log.txt', 'timing-log.txt']) {
      const from = join(folders.work, name);
      if (existsSync(from)) copyFileSync(from, join(outputDir, name));
    }
    const running = !proxy.exited;
    await browser.close();
    await stopAll();
    console.log(proxy.report().replace(/^/gm, '# '));
    console.log(game.report().replace(/^/gm, '# '));
    assert.ok(running, 'the proxy ended during the run');
    // The fake game ends on SIGTERM by itself (with a sanitizer's leak check).
    assert.deepEqual(game.exited, { code: 0, signal: null }, game.err);
    for (const child of [proxy, game]) assert.ok(!SANITIZER_REPORT.test(child.err), child.err);
    // Every process of the run has its HOME.
    let left = processesWithHome(folders.home);
    for (let i = 0; i < 50 && left.length > 0; i++) {
      await new Promise((done) => setTimeout(done, 100));
      left = processesWithHome(folders.home);
    }
    assert.deepEqual(left, [], 'processes of the run still ran after it');
  });
});
