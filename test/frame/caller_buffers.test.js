'use strict';
// The three writers that send a caller's bytes (SshChannel.data, SftpFile.writeAll,
// SshAgentStream.write) never read memory the caller may free after the call: not when
// the caller transfers its buffer away and it is collected while the write waits, nor
// when the worker thread that made the call ends meanwhile. The peer then receives the
// caller's bytes and nothing else.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const peers = require('../support/peers');
const { QUIET_CONNECT, kelvanePath, collect } = require('./support');
const { kelvane, loginTo } = require('../client/support');
const { until } = require('../channel/support');
const { startSftpScript, sftpOnScript, Fields, FXP } = require('../sftp/support');
const { fakeAgent } = require('../agent/support');

const { AgentConnection, AgentConnectionKind, connectAgent, OPEN_WRITE, OPEN_CREATE } = kelvane;
const MiB = 1024 * 1024;

// `n` bytes that differ from any run of zeros or of freed memory; the same for the same
// arguments, in this thread or a worker.
const PATTERN = `function pattern(n, seed) {
  const out = new Uint8Array(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}`;
const pattern = new Function(`${PATTERN}; return pattern;`)();
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Detaches the array's buffer (its memory now belongs to a clone nobody keeps), then
// collects garbage so that the memory is freed.
async function transferAway(u8) {
  structuredClone(u8.buffer, { transfer: [u8.buffer] });
  assert.equal(u8.byteLength, 0);
  await collect();
}

// Runs `source` (with `pattern`, `kelvane` and `data` = workerData in scope) in a worker
// and ends the worker once it has posted 'writing' and `waiting()` holds.
function terminateWhileWriting(source, data, waiting = () => true) {
  return new Promise((resolve, reject) => {
    const w = new Worker(`${PATTERN}
      ${QUIET_CONNECT}
      const { parentPort, workerData: data } = require('node:worker_threads');
      const kelvane = require(data.kelvanePath);
      (async () => { ${source} })().catch((e) => parentPort.postMessage(String(e.stack || e)));`,
    { eval: true, workerData: { kelvanePath, ...data } });
    w.on('message', (m) => {
      if (m === 'writing') until(waiting, 'the write to wait').then(() => w.terminate()).then(resolve, reject);
      else reject(new Error(`worker: ${m}`));
    });
    w.on('error', reject);
  });
}

// Whether `received` is a prefix of `expected` (all of it when `whole`).
function assertPrefix(received, expected, what, whole = false) {
  if (whole) assert.equal(received.length, expected.length, `${what}: length`);
  assert.ok(received.length <= expected.length, `${what}: ${received.length} bytes`);
  assert.equal(sha256(received), sha256(expected.subarray(0, received.length)), `${what}: the caller's bytes`);
}

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

// A file in the test user's home that a remote command writes; removed at the end.
let outputs = 0;
function outputFile() {
  const file = path.join(sshd.user.home, `kv-buffers-${process.pid}-${outputs++}`);
  process.on('exit', () => fs.rmSync(file, { force: true }));
  return file;
}
// The remote command: reads nothing for a second (the window closes on the writer),
// then stores what arrives; the file appears once the channel's input has ended.
const storeLater = (file) => `sleep 1; cat > ${file}.part; mv ${file}.part ${file}`;

test('SshChannel.data: the buffer transferred away while 16 MiB wait on the window', async () => {
  const { client } = await loginTo(sshd);
  const channel = await (await client.channelOpenSession()).activate();
  const file = outputFile();
  await channel.requestExec(storeLater(file));
  const u8 = pattern(16 * MiB, 1);
  const expected = sha256(u8);
  const write = channel.data(u8);
  await transferAway(u8);
  await write;
  await channel.eof();
  await until(() => fs.existsSync(file), 'the stored file', 30000);
  assert.equal(sha256(fs.readFileSync(file)), expected);
  await client.disconnect();
});

test('SshChannel.data: the worker that wrote ends while its write waits', async () => {
  for (const size of [1 * MiB, 4 * MiB]) {
    const file = outputFile();
    await terminateWhileWriting(`
      const client = await quietConnect(kelvane, data.address);
      await client.authenticatePassword(data.user, data.password);
      const channel = await (await client.channelOpenSession()).activate();
      await channel.requestExec(data.command);
      channel.data(pattern(data.size, 2));
      parentPort.postMessage('writing');`,
    { address: `${sshd.host}:${sshd.port}`, user: sshd.user.name, password: sshd.user.password,
      command: storeLater(file), size });
    // The session ends with the worker's environment; the command stores what came.
    await until(() => fs.existsSync(file), `the stored file (${size} bytes written)`, 30000);
    assertPrefix(fs.readFileSync(file), pattern(size, 2), `${size} bytes`);
  }
});

// A scripted SFTP server that holds back its answers to WRITE while `holding`.
async function sftpHoldingWrites() {
  const held = [];
  const server = { holding: true };
  const script = await startSftpScript({
    hook(req, { channel, respond }) {
      if (req.type !== FXP.WRITE) return undefined;
      const packets = respond(req);
      if (!server.holding) return packets;
      held.push(...packets.map((p) => () => channel.write(p)));
      return [];
    },
  });
  server.script = script;
  server.release = () => {
    server.holding = false;
    for (const send of held.splice(0)) send();
  };
  // Every WRITE as received: [offset, data].
  server.writes = () => script.of(FXP.WRITE).map((r) => {
    const f = new Fields(r.body);
    f.bytes();
    return [f.u64(), f.bytes()];
  });
  return server;
}

test('SftpFile.writeAll: the buffer transferred away while 16 MiB wait for acknowledgements', async () => {
  const server = await sftpHoldingWrites();
  try {
    const { client, sftp } = await sftpOnScript(server.script);
    const f = await sftp.open('/big', OPEN_WRITE | OPEN_CREATE);
    const u8 = pattern(16 * MiB, 3);
    const expected = sha256(u8);
    const write = f.writeAll(u8);
    await until(() => server.script.of(FXP.WRITE).length >= 16, 'a full pipeline of WRITEs');
    await transferAway(u8);
    server.release();
    await write;
    await f.flush();
    assert.equal(sha256(server.script.files.get('/big')), expected);
    await client.disconnect();
  } finally {
    await server.script.stop();
  }
});

test('SftpFile.writeAll: the worker that wrote ends while its write waits', async () => {
  for (const size of [1 * MiB, 4 * MiB]) {
    const server = await sftpHoldingWrites();
    try {
      await terminateWhileWriting(`
        const client = await quietConnect(kelvane, data.address);
        await client.authenticateNone('anyone');
        const sftp = await (await client.channelOpenSession()).activateSftp();
        const f = await sftp.open('/big', kelvane.OPEN_WRITE | kelvane.OPEN_CREATE);
        f.writeAll(pattern(data.size, 4));
        parentPort.postMessage('writing');`,
      { address: `${server.script.host}:${server.script.port}`, size },
      () => server.script.of(FXP.WRITE).length >= 16);
      server.release();
      const expected = pattern(size, 4);
      const writes = server.writes();
      assert.ok(writes.length > 0);
      for (const [offset, bytes] of writes) {
        assertPrefix(bytes, expected.subarray(offset, offset + bytes.length), `WRITE at ${offset}`, true);
      }
    } finally {
      await server.script.stop();
    }
  }
});

// A fake agent that reads nothing until told to; `bytes()` is what it has read.
async function slowAgent() {
  const socketPath = path.join(peers.tempDir('kvbuf-'), 'agent.sock');
  const chunks = [];
  let socket;
  const agent = await fakeAgent(socketPath, (s) => {
    socket = s;
    s.pause();
    s.on('data', (d) => chunks.push(d));
  });
  return {
    agent,
    socketPath,
    connected: () => Boolean(socket),
    read: () => socket.resume(),
    bytes: () => Buffer.concat(chunks),
  };
}

test('SshAgentStream.write: the buffer transferred away while 16 MiB wait on the socket', async () => {
  const slow = await slowAgent();
  try {
    const stream = await connectAgent(AgentConnection.new(AgentConnectionKind.Unix, slow.socketPath), () => {});
    const u8 = pattern(16 * MiB, 5);
    const expected = sha256(u8);
    const write = stream.write(u8);
    await transferAway(u8);
    slow.read();
    await write;
    await until(() => slow.bytes().length === 16 * MiB, 'every byte at the agent');
    assert.equal(sha256(slow.bytes()), expected);
  } finally {
    slow.agent.stop();
  }
});

test('SshAgentStream.write: the worker that wrote ends while its write waits', async () => {
  for (const size of [1 * MiB, 4 * MiB]) {
    const slow = await slowAgent();
    try {
      await terminateWhileWriting(`
        const stream = await kelvane.connectAgent(kelvane.AgentConnection.new(kelvane.AgentConnectionKind.Unix,
          data.socketPath), () => {});
        stream.write(pattern(data.size, 6));
        parentPort.postMessage('writing');`,
      { socketPath: slow.socketPath, size }, slow.connected);
      slow.read();
      await new Promise((r) => setTimeout(r, 200));
      assertPrefix(slow.bytes(), pattern(size, 6), `${size} bytes`);
    } finally {
      slow.agent.stop();
    }
  }
});
