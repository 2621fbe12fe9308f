'use strict';
// Sessions at the end of an environment and of the process: a worker thread that ends
// while its write waits on a shut window, or while its connect waits on a peer that never
// speaks, leaves no connection and no child behind (the main thread keeps the runtime),
// and a process that exits right after disconnecting many sessions exits cleanly,
// whatever the number of workers.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const peers = require('../support/peers');
const { QUIET_CONNECT, kelvanePath, runChild, cleanEnv } = require('./support');
const { kelvane } = require('../client/support');
const { until } = require('../channel/support');

let sshd;
test.before(async () => {
  // Many connections at once: room for all of them to start.
  sshd = await peers.startSshd({ config: ['MaxStartups 1000'] });
});
test.after(() => sshd.stop());

// The TCP sockets this process holds to `port` (any state).
function socketsTo(port) {
  const inodes = new Set();
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/self/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {}
  }
  let count = 0;
  for (const table of ['/proc/self/net/tcp', '/proc/self/net/tcp6']) {
    for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && parseInt(f[2].split(':').pop(), 16) === port && inodes.has(f[9])) count += 1;
    }
  }
  return count;
}

// A worker that connects, starts a 4 MiB write on a channel whose command never reads
// (the server's window shuts on it), and says so.
function writingWorker() {
  return new Promise((resolve, reject) => {
    const w = new Worker(`${QUIET_CONNECT}
      const { parentPort, workerData: data } = require('node:worker_threads');
      const kelvane = require(data.kelvanePath);
      (async () => {
        const client = await quietConnect(kelvane, data.address);
        await client.authenticatePassword(data.user, data.password);
        const channel = await (await client.channelOpenSession()).activate();
        await channel.requestExec('sleep 60');
        channel.data(new Uint8Array(4 * 1024 * 1024));
        parentPort.postMessage('writing');
      })().catch((e) => parentPort.postMessage(String(e.stack || e)));`,
    { eval: true, workerData: { kelvanePath, address: `${sshd.host}:${sshd.port}`, user: sshd.user.name,
      password: sshd.user.password } });
    w.on('message', (m) => (m === 'writing' ? resolve(w) : reject(new Error(`worker: ${m}`))));
    w.on('error', reject);
  });
}

test('workers ended while their writes wait on a shut window leave no connection behind', async () => {
  assert.ok(kelvane.SshTransport, 'this thread keeps the runtime');
  for (let batch = 0; batch < 4; batch++) {
    const workers = await Promise.all(Array.from({ length: 10 }, () => writingWorker()));
    assert.equal(socketsTo(sshd.port), 10, 'each worker holds its connection while it lives');
    await Promise.all(workers.map((w) => w.terminate()));
    await until(() => socketsTo(sshd.port) === 0, `no connection left after batch ${batch}`, 15000);
  }
});

// A worker that starts a connect over the transport that `transportSource` (an
// expression over `kelvane` and `data`) makes, and says so; the connect never settles.
function connectingWorker(transportSource, data) {
  return new Promise((resolve, reject) => {
    const w = new Worker(`
      const { parentPort, workerData: data } = require('node:worker_threads');
      const kelvane = require(data.kelvanePath);
      const noop = () => {};
      (async () => {
        const t = await ${transportSource};
        kelvane.connect(t, null, null, null, null, null, null, null, 0, async () => true,
          noop, noop, noop, noop, noop, noop, noop, noop, noop).catch(noop);
        parentPort.postMessage('connecting');
      })().catch((e) => parentPort.postMessage(String(e.stack || e)));`,
    { eval: true, workerData: { kelvanePath, ...data } });
    w.on('message', (m) => (m === 'connecting' ? resolve(w) : reject(new Error(`worker: ${m}`))));
    w.on('error', reject);
  });
}

// The processes under this one whose command line holds `marker`.
function descendantsWith(marker) {
  return peers.childrenOf(process.pid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').includes(marker);
    } catch {
      return false;
    }
  });
}

test('workers ended while connect waits on a peer that never speaks leave no socket and no child behind', async () => {
  // A server that reads the client's identification and never answers.
  const heard = new Set();
  const silent = await peers.startTcpServer((socket) => socket.on('data', () => heard.add(socket)));
  try {
    const sockets = await Promise.all(Array.from({ length: 10 }, () =>
      connectingWorker('kelvane.SshTransport.newSocket(data.address)', { address: `${silent.host}:${silent.port}` })));
    await until(() => heard.size === 10, 'every connect to be under way');
    assert.equal(socketsTo(silent.port), 10);
    await Promise.all(sockets.map((w) => w.terminate()));
    await until(() => socketsTo(silent.port) === 0, 'no socket left', 15000);
  } finally {
    await silent.stop();
  }

  // A child that reads the identification line, says so in a file, and never answers.
  const dir = peers.tempDir('kvconnecting-');
  const marker = 'sleep 31337';
  const commands = await Promise.all(Array.from({ length: 5 }, (_, i) => connectingWorker(
    'kelvane.SshTransport.newCommand("sh", ["-c", `read line; touch "$0"; exec ${data.marker}`, data.flag])',
    { marker, flag: path.join(dir, `read${i}`) })));
  await until(() => fs.readdirSync(dir).length === 5, 'every child to read the identification');
  assert.equal(descendantsWith(marker).length, 5);
  await Promise.all(commands.map((w) => w.terminate()));
  await until(() => descendantsWith(marker).length === 0, 'no child left', 15000);
});

test('process.exit right after disconnecting 100 sessions exits cleanly, many times', async () => {
  const runs = Number(process.env.KV_EXIT_RUNS || 30);
  const script = `${QUIET_CONNECT}
    const kelvane = require(${JSON.stringify(kelvanePath)});
    // A connection the server drops while it starts (too many at once) is tried again.
    async function open(tries = 3) {
      try {
        return await quietConnect(kelvane, ${JSON.stringify(`${sshd.host}:${sshd.port}`)});
      } catch (e) {
        if (tries <= 1) throw e;
        return open(tries - 1);
      }
    }
    (async () => {
      const clients = await Promise.all(Array.from({ length: 100 }, () => open()));
      await Promise.all(clients.map((c) => c.disconnect()));
      process.exit(0);
    })();`;
  const failures = [];
  // A third of the runs with one worker thread; two children at a time.
  const settings = Array.from({ length: runs }, (_, i) => (i % 3 === 2 ? '1' : undefined));
  for (let i = 0; i < settings.length; i += 2) {
    const results = await Promise.all(settings.slice(i, i + 2).map((threads) =>
      runChild(script, { env: cleanEnv({ KELVANE_WORKER_THREADS: threads }), timeout: 120000 })));
    for (const r of results) {
      if (r.code !== 0 || r.signal) failures.push(`code ${r.code} signal ${r.signal}: ${r.stderr.slice(-500)}`);
    }
  }
  assert.deepEqual(failures, []);
});
