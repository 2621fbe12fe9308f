'use strict';
// What only a whole process shows, each case in a child node: one runtime shared by
// the environments of a process, the logger configured from the environment, the event
// loop kept alive exactly as long as work is pending, uncaught exceptions from
// callbacks, and clean exits with work still pending.

const test = require('node:test');
const assert = require('node:assert/strict');
const { kelvanePath, testNativePath, runChild, cleanEnv } = require('./support');

const PATHS = `const kelvanePath = ${JSON.stringify(kelvanePath)}; const testNativePath = ${JSON.stringify(testNativePath)};`;

// Worker helpers for the child scripts: start(source) resolves with a worker once its
// source has run and it posted 'ready'; what it posted before is in worker.posted.
// threads() counts the runtime's worker threads once their number stays put.
const WORKERS = `${PATHS}
const { Worker } = require('node:worker_threads');
const fs = require('node:fs');
function start(source) {
  return new Promise((resolve, reject) => {
    const w = new Worker(source + "; require('node:worker_threads').parentPort.postMessage('ready'); setInterval(() => {}, 1000);",
      { eval: true, workerData: { kelvanePath, testNativePath } });
    w.posted = [];
    w.on('message', (m) => (m === 'ready' ? resolve(w) : w.posted.push(m)));
    w.once('error', reject);
  });
}
function countThreads() {
  return fs.readdirSync('/proc/self/task').filter((t) => {
    try { return fs.readFileSync('/proc/self/task/' + t + '/comm', 'utf8').trim() === 'kelvane-worker'; } catch { return false; }
  }).length;
}
async function threads() {
  for (let last = -1; ;) {
    const now = countThreads();
    if (now === last) return now;
    last = now;
    await new Promise((r) => setTimeout(r, 50));
  }
}
const loadKelvane = "require(require('node:worker_threads').workerData.kelvanePath)";
`;

test('environments share one runtime: created by the first, dropped by the last, renewed later', async () => {
  const { code, stdout, stderr } = await runChild(`${WORKERS}
    (async () => {
      const counts = [await threads()];
      const a = await start(loadKelvane); counts.push(await threads());
      const b = await start(loadKelvane); counts.push(await threads());
      await a.terminate(); counts.push(await threads());
      await b.terminate(); counts.push(await threads());
      const c = await start(loadKelvane); counts.push(await threads());
      await c.terminate(); counts.push(await threads());
      console.log(JSON.stringify(counts));
    })();`, { env: cleanEnv({ KELVANE_WORKER_THREADS: '3' }) });
  assert.equal(code, 0, stderr);
  assert.deepEqual(JSON.parse(stdout), [0, 3, 3, 3, 0, 3, 0]);
});

test('the runtime is counted per environment and renewed after the last one ends', async () => {
  const { code, stdout, stderr } = await runChild(`${WORKERS}
    const report = "const { workerData, parentPort } = require('node:worker_threads');" +
      "parentPort.postMessage(require(workerData.testNativePath).runtimeState())";
    (async () => {
      const seen = {};
      const a = await start(report);
      const b = await start(report);
      seen.first = a.posted[0];
      seen.second = b.posted[0];
      await a.terminate(); await b.terminate();
      const c = await start(report);
      seen.renewed = c.posted[0];
      const main = require(testNativePath);
      seen.shared = main.runtimeState();
      await c.terminate();
      seen.afterWorker = main.runtimeState();
      console.log(JSON.stringify(seen));
    })();`, { env: cleanEnv() });
  assert.equal(code, 0, stderr);
  const seen = JSON.parse(stdout);
  assert.deepEqual([seen.first.generation, seen.first.environments], [1, 1]);
  assert.deepEqual([seen.second.generation, seen.second.environments], [1, 2], 'the second shares the first\'s');
  assert.deepEqual([seen.renewed.generation, seen.renewed.environments], [2, 1], 'a new runtime after the last ended');
  assert.deepEqual([seen.shared.generation, seen.shared.environments], [2, 2], 'main shares the worker\'s runtime');
  assert.deepEqual([seen.afterWorker.generation, seen.afterWorker.environments], [2, 1]);
});

test('a worker count that is not a positive integer fails the load with the reason', async () => {
  for (const value of ['abc', '0', '-2', '']) {
    const { code, stdout, stderr } = await runChild(`
      try { require(${JSON.stringify(kelvanePath)}); console.log('loaded'); }
      catch (e) { console.log(JSON.stringify({ message: e.message, code: e.code })); }`,
    { env: cleanEnv({ KELVANE_WORKER_THREADS: value }) });
    assert.equal(code, 0, stderr);
    assert.deepEqual(JSON.parse(stdout), {
      code: 'GenericFailure',
      message: `Failed to create the asynchronous runtime: KELVANE_WORKER_THREADS must be a positive integer, got "${value}"`,
    }, value);
  }
});

const RECORD = /^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ DEBUG kelvane\] kelvane initialized$/;

test('logging: nothing by default; one "kelvane initialized" per process when debug is on', async () => {
  const load = `${WORKERS} (async () => {
      const a = await start(loadKelvane); const b = await start(loadKelvane);
      require(kelvanePath);
      await a.terminate(); await b.terminate();
    })();`;
  const quiet = await runChild(load, { env: cleanEnv() });
  assert.equal(quiet.code, 0);
  assert.equal(quiet.stderr, '');
  for (const filter of ['kelvane=debug', 'debug', 'trace', 'warn,kelvane=debug']) {
    const { code, stderr } = await runChild(load, { env: cleanEnv({ KELVANE_LOG: filter, KELVANE_LOG_STYLE: 'never' }) });
    assert.equal(code, 0, stderr);
    const lines = stderr.split('\n').filter(Boolean);
    assert.equal(lines.length, 1, `${filter}: ${stderr}`);
    assert.match(lines[0], RECORD);
  }
  for (const filter of ['kelvane=info', 'other=debug', 'kelvane::sub=debug', 'debug/connecting', 'off', '']) {
    const { stderr } = await runChild(load, { env: cleanEnv({ KELVANE_LOG: filter }) });
    assert.equal(stderr, '', filter);
  }
});

test('logging: bad directives are reported and skipped; the style picks colours', async () => {
  const load = `require(${JSON.stringify(kelvanePath)});`;
  const bad = await runChild(load, { env: cleanEnv({ KELVANE_LOG: 'kelvane=loud,kelvane=debug', KELVANE_LOG_STYLE: 'never' }) });
  const lines = bad.stderr.split('\n').filter(Boolean);
  assert.equal(lines[0], "warning: invalid logging spec 'loud', ignoring it");
  assert.match(lines[1], RECORD);
  assert.equal(lines.length, 2);

  const coloured = await runChild(load, { env: cleanEnv({ KELVANE_LOG: 'kelvane=debug', KELVANE_LOG_STYLE: 'always' }) });
  assert.match(coloured.stderr, /\x1b\[34mDEBUG\x1b\[0m kelvane/);
  // Automatic style: standard error is a pipe here, so no colours.
  const auto = await runChild(load, { env: cleanEnv({ KELVANE_LOG: 'kelvane=debug', KELVANE_LOG_STYLE: 'auto' }) });
  assert.match(auto.stderr.trim(), RECORD);
});

test('a callback that throws is an uncaught exception; later events are still delivered', async () => {
  const crash = await runChild(`${PATHS}
    require(testNativePath).emit('id', () => { throw new Error('boom from the callback'); });`, { env: cleanEnv() });
  assert.equal(crash.code, 1);
  assert.match(crash.stderr, /boom from the callback/);

  const handled = await runChild(`${PATHS}
    const seen = [];
    process.on('uncaughtException', (e) => seen.push('uncaught ' + e.message));
    require(testNativePath).emit('id', (err, id) => { seen.push(id); if (id === 0) throw new Error('first'); }, 3);
    process.on('exit', () => console.log(JSON.stringify(seen)));`, { env: cleanEnv() });
  assert.equal(handled.code, 0, handled.stderr);
  assert.deepEqual(JSON.parse(handled.stdout), [0, 'uncaught first', 1, 2]);
});

test('a native failure on the JavaScript thread is an uncaught exception; later events are still delivered', async () => {
  const { code, stdout, stderr } = await runChild(`${PATHS}
    const native = require(testNativePath);
    const seen = [];
    process.on('uncaughtException', (e) => seen.push(\`uncaught \${e.code} \${e.message}\`));
    native.failOnJsThread('the job failed');
    native.emit('id', (err, id) => seen.push(id), 2);
    process.on('exit', () => console.log(JSON.stringify(seen)));`, { env: cleanEnv() });
  assert.equal(code, 0, stderr);
  assert.deepEqual(JSON.parse(stdout), ['uncaught GenericFailure the job failed', 0, 1]);
});

test('pending calls and live callbacks keep the process alive, and only they do', async () => {
  const { code, stdout, stderr } = await runChild(`${PATHS}
    const native = require(testNativePath);
    native.emit('later', (err, ms) => console.log('event after', ms), 300);
    native.makeProbe(8).later('value', 200).then((v) => console.log('settled', v));`, { env: cleanEnv() });
  assert.equal(code, 0, stderr);
  assert.deepEqual(stdout.trim().split('\n'), ['settled 8', 'event after 300']);
});

test('ending environments and the process with work pending is clean', async () => {
  // A worker ended while its calls and callbacks are pending; the process goes on.
  const ended = await runChild(`${WORKERS}
    const busy = "const n = require(require('node:worker_threads').workerData.testNativePath);" +
      "n.makeProbe(1).later('value', 10000); n.emit('later', () => {}, 10000); n.emit('id', () => {}, 10000)";
    (async () => {
      for (let i = 0; i < 3; i++) { const w = await start(busy); await w.terminate(); }
      const n = require(testNativePath);
      console.log('still working', await n.makeProbe(5).later('value'));
    })();`, { env: cleanEnv() });
  assert.equal(ended.code, 0, ended.stderr);
  assert.equal(ended.stdout.trim(), 'still working 5');

  // The last environment ends while its objects still own sockets of the runtime: the
  // runtime goes only after their finalizers have released them.
  const owning = await runChild(`${WORKERS}
    const net = require('node:net');
    const server = net.createServer(() => {}).listen(0, '127.0.0.1', async () => {
      const holds = "const k = require(require('node:worker_threads').workerData.kelvanePath);" +
        "globalThis.kept = []; for (let i = 0; i < 3; i++) k.SshTransport.newSocket('127.0.0.1:" + server.address().port + "')" +
        ".then((t) => globalThis.kept.push(t));";
      for (let i = 0; i < 2; i++) { const w = await start(holds); await new Promise((r) => setTimeout(r, 100)); await w.terminate(); }
      server.close();
      console.log('done');
    });`, { env: cleanEnv() });
  assert.equal(owning.code, 0, owning.stderr);
  assert.equal(owning.stdout.trim(), 'done');

  // process.exit() while calls run, events are queued and the runtime has work.
  for (const module of ['kelvanePath', 'testNativePath']) {
    const exit = await runChild(`${PATHS}
      const m = require(${module});
      if (m.makeProbe) {
        m.makeProbe(1).later('value', 10000);
        m.emit('id', () => {}, 100000);
        m.emit('later', () => {}, 10000);
      } else {
        // A connect to a server that never speaks stays pending.
        const server = require('node:net').createServer(() => {}).listen(0, '127.0.0.1', async () => {
          const t = await m.SshTransport.newSocket('127.0.0.1:' + server.address().port);
          const f = () => {};
          m.connect(t, null, null, null, null, null, null, null, 0, f, f, f, f, f, f, f, f, f, f).catch(() => {});
        });
      }
      setTimeout(() => process.exit(7), 50);`, { env: cleanEnv() });
    assert.equal(exit.code, 7, `${module}: ${exit.stderr}`);
    assert.equal(exit.signal, null);
  }
});
