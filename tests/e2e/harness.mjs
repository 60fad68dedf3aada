// The processes a browser run needs: the fake game, the proxy in a temporary
// working directory, and the settings they share. Everything started here is
// ended by stopAll(), on every path out of the run.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, copyFileSync,
         writeFileSync, rmSync, accessSync, constants } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';

const started = new Set();

// A child that dies with this process, even when this process is killed
// outright (setpriv asks the kernel for that; without it the child is still
// ended by stopAll on every ordinary path).
const setpriv = ['/usr/bin/setpriv', '/bin/setpriv'].find((p) => existsSync(p));

export class Child {
  constructor(name, file, args, options) {
    this.name = name;
    this.out = '';
    this.err = '';
    this.exited = null;
    this.waiters = [];
    const command = setpriv ? setpriv : file;
    const argv = setpriv ? ['--pdeathsig', 'KILL', '--', file, ...args] : args;
    this.process = spawn(command, argv, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    started.add(this);
    this.process.stdout.setEncoding('utf8');
    this.process.stderr.setEncoding('utf8');
    this.process.stdout.on('data', (d) => { this.out += d; this.wake(); });
    this.process.stderr.on('data', (d) => { this.err += d; this.wake(); });
    this.ended = new Promise((done) => {
      this.process.on('exit', (code, signal) => {
        this.exited = { code, signal };
        started.delete(this);
        this.wake();
        done(this.exited);
      });
    });
    this.process.on('error', (e) => { this.err += `\n${name}: ${e.message}\n`; this.wake(); });
  }

  wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  lines() {
    return this.out.split('\n').filter((l, i, all) => l !== '' || i < all.length - 1);
  }

  // Resolves once test(this) holds; rejects when the time runs out or the
  // process ends first.
  async waitFor(what, test, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = test(this);
      if (value) return value;
      if (this.exited) throw new Error(`${this.name} ended (${JSON.stringify(this.exited)}) before ${what}\n${this.report()}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`${this.name}: no ${what} within ${timeoutMs} ms\n${this.report()}`);
      await new Promise((done) => {
        const timer = setTimeout(done, Math.min(left, 100));
        this.waiters.push(() => { clearTimeout(timer); done(); });
      });
    }
  }

  waitForLine(substring, timeoutMs) {
    return this.waitFor(`line "${substring}"`, (c) => c.lines().find((l) => l.includes(substring)), timeoutMs);
  }

  report() {
    const tail = (text) => text.split('\n').slice(-40).join('\n');
    return `--- ${this.name} stdout (end)\n${tail(this.out)}\n--- ${this.name} stderr (end)\n${tail(this.err)}`;
  }

  // SIGTERM, then SIGKILL if it has not ended within the grace time.
  async stop(graceMs = 3000) {
    if (this.exited) return this.exited;
    this.process.kill('SIGTERM');
    const timer = setTimeout(() => { if (!this.exited) this.process.kill('SIGKILL'); }, graceMs);
    const result = await this.ended;
    clearTimeout(timer);
    return result;
  }
}

export async function stopAll() {
  await Promise.all([...started].map((c) => c.stop()));
}

// For a path out of the process that cannot wait (an exit handler).
export function killAllNow() {
  for (const c of started) {
    try { c.process.kill('SIGKILL'); } catch { /* already gone */ }
  }
}

// A port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table so
// that the proxy sees no connection of ours.
export function isListening(port) {
  const wanted = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const rows = readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1);
  return rows.some((row) => {
    const [, local, , state] = row.trim().split(/\s+/);
    return local === wanted && state === '0A';
  });
}

export function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

// The release's product name as the proxy stamps it; a stamp of another
// release would make the data update due.
export function userAgentOf(sourceDir) {
  const text = readFileSync(join(sourceDir, 'src/orv/version.cpp'), 'utf8');
  const m = /user_agent_string\s*=\s*"([^"\\]+)"/.exec(text);
  if (!m) throw new Error('no user agent string in src/orv/version.cpp');
  return m[1];
}

// "(\"velmora/x.y.z\",2026-01-02 03:04:05 UTC)" for now.
export function freshStamp(userAgent, now = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  const when = `${now.getUTCFullYear()}-${p(now.getUTCMonth() + 1)}-${p(now.getUTCDate())} ` +
               `${p(now.getUTCHours())}:${p(now.getUTCMinutes())}:${p(now.getUTCSeconds())} UTC`;
  return `("${userAgent}",${when})`;
}

// A fresh folder tree for one proxy: work/ (its working directory, with the
// shipped scripts, the test's own, and game data stamped as fresh unless
// stamped is false), base/ (VELMORA_DIRECTORY) and home/ (HOME of every process
// started), unless the HOME of another tree is given.
export function makeRunFolders(sourceDir, extraScripts, home = null, { stamped = true } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const work = join(root, 'work');
  const base = join(root, 'base') + '/';
  home = home || join(root, 'home');
  for (const d of [join(work, 'scripts'), join(work, 'cache/data'), base, home]) mkdirSync(d, { recursive: true });
  const shipped = join(sourceDir, 'scripts');
  for (const name of readdirSync(shipped)) {
    if (name.endsWith('.lua')) copyFileSync(join(shipped, name), join(work, 'scripts', name));
  }
  for (const [name, text] of Object.entries(extraScripts)) writeFileSync(join(work, 'scripts', name), text);
  if (stamped) {
    const stamp = freshStamp(userAgentOf(sourceDir));
    writeFileSync(join(work, 'cache/data/last_update'), stamp);
    writeFileSync(join(work, 'cache/data/last_attempt'), stamp);
  }
  return { root, work, base, home, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// The environment of the processes started: this one's, less every velmora
// setting (none of the player's own reaches a test), with HOME in the run's
// folders.
export function childEnvironment(home, settings) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('VELMORA_')) env[k] = v;
  return { ...env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'), ...settings };
}

// The download settings that tools/demo gives its proxy when the fake game
// runs at gameBase: its "export VELMORA_..." lines, run by sh, so that a test
// downloads from exactly where the demo does.
export function demoDownloadSettings(sourceDir, gameBase) {
  const exports = readFileSync(join(sourceDir, 'tools/demo'), 'utf8').split('\n')
    .filter((line) => /^export VELMORA_\w+=/.test(line));
  const names = exports.map((line) => /^export (VELMORA_\w+)=/.exec(line)[1]);
  const script = ['game="$1"', ...exports, ...names.map((name) => `printf '%s\\0' "$${name}"`)].join('\n');
  const values = execFileSync('sh', ['-c', script, 'sh', gameBase], { encoding: 'utf8' }).split('\0');
  return Object.fromEntries(names.map((name, i) => [name, values[i]]));
}

export async function startFakeGame(buildDir, env, cwd) {
  const game = new Child('fake game', resolve(buildDir, 'fake_game_server'), ['0'], { env, cwd });
  const line = await game.waitForLine('fake game server on http://127.0.0.1:', 20000);
  game.base = /on (http:\/\/127\.0\.0\.1:\d+)/.exec(line)[1];
  return game;
}

// The proxy on a free port. A port taken between the look and the bind ends
// start-up with "mainError: "; another port is tried then.
export async function startProxy(buildDir, folders, gameBase, env) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const proxy = new Child('velmora', resolve(buildDir, 'velmora'), [], {
      cwd: folders.work,
      env: childEnvironment(folders.home, {
        ...env,
        VELMORA_PORT: String(port),
        VELMORA_SERVER: gameBase + '/',
        VELMORA_DIRECTORY: folders.base,
      }),
    });
    try {
      await proxy.waitFor(`a listener on port ${port}`, () => isListening(port), 60000);
      proxy.port = port;
      return proxy;
    } catch (e) {
      await proxy.stop();
      const taken = proxy.lines().some((l) => l.startsWith('mainError: '));
      if (!taken || attempt >= 3) throw e;
    }
  }
}

// The processes whose HOME is this folder: everything a run started, the
// browser's own children included, as long as they live.
export function processesWithHome(home) {
  const wanted = `HOME=${home}`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${entry}/environ`, 'latin1');
    } catch {
      continue;  // gone, or not ours to read
    }
    if (environ.split('\0').includes(wanted)) found.push(Number(entry));
  }
  return found;
}
