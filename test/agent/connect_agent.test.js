'use strict';
// connectAgent and SshAgentStream: a raw byte pipe to a real ssh-agent started by the
// test, and to scripted agents for the ends of stream, failures and write ordering.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { kelvanePath, tempDir, makeKey, startSshAgent, fakeAgent, collector, sleep, REQUEST_IDENTITIES } = require('./support');
const { runChild } = require('../frame/support');

const kelvane = require(kelvanePath);
const { AgentConnection, AgentConnectionKind, connectAgent } = kelvane;
const { Pageant, Pipe, Unix } = AgentConnectionKind;

const dir = tempDir('kvag-');
let agent;
test.before(async () => {
  // Long comments make the identities answer longer than one 4096-byte read.
  const keys = [1, 2, 3, 4, 5].map((i) => makeKey(dir, `id${i}`, 'ed25519', `key ${i} ${'c'.repeat(1000)}`));
  agent = await startSshAgent({ keys });
});
test.after(() => agent && agent.stop());

// The agent's answer to one request, as a plain Node client sees it.
function askDirectly(socketPath, request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const s = net.connect(socketPath, () => s.write(request));
    s.on('data', (d) => {
      chunks.push(d);
      const b = Buffer.concat(chunks);
      if (b.length >= 4 && b.length >= 4 + b.readUInt32BE(0)) {
        s.destroy();
        resolve(b);
      }
    });
    s.on('error', reject);
  });
}

let serial = 0;
const socketPath = (name = 'fake') => path.join(dir, `${name}${++serial}.sock`);
const rejectsWith = (message) => ({ code: 'GenericFailure', message });

test('a request-identities exchange gives the bytes a plain client gets, error-first, in 4096-byte reads at most', async () => {
  const c = collector();
  const stream = await connectAgent(AgentConnection.new(Unix, agent.socket), c.callback);
  assert.ok(stream instanceof kelvane.SshAgentStream);
  assert.equal(await stream.write(REQUEST_IDENTITIES), undefined);
  const answer = await c.frame();
  const expected = await askDirectly(agent.socket, REQUEST_IDENTITIES);
  assert.equal(answer[4], 12);
  assert.ok(expected.length > 4096, `answer of ${expected.length} bytes`);
  assert.deepEqual(answer, expected);
  assert.ok(c.chunks.length >= 2);
  for (const { self, args } of c.calls) {
    assert.equal(self, undefined);
    assert.equal(args.length, 2);
    assert.equal(args[0], null);
    assert.ok(args[1] instanceof Uint8Array);
    assert.ok(args[1].length > 0 && args[1].length <= 4096);
  }
  // A Buffer is byte data too; the same request again gives the same answer.
  c.chunks.length = 0;
  await stream.write(Buffer.from(REQUEST_IDENTITIES));
  assert.deepEqual(await c.frame(), expected);
  await stream.close();
});

test('the end of the stream is one empty Uint8Array, then nothing; writes then send nothing', async () => {
  const received = [];
  let peer;
  const server = await fakeAgent(socketPath(), (s) => {
    peer = s;
    s.on('data', (d) => received.push(d));
    s.write(Buffer.from('hello'));
  });
  const c = collector();
  const stream = await connectAgent(AgentConnection.new(Unix, server.address()), c.callback);
  await stream.write(Buffer.from('ping'));
  while (Buffer.concat(received).length < 4) await sleep(5);
  peer.end();
  await c.ended();
  await sleep(100);
  assert.deepEqual(c.calls.map((k) => Buffer.from(k.args[1]).toString()), ['hello', '']);
  assert.equal(c.chunks.at(-1).length, 0);
  assert.ok(c.chunks.at(-1) instanceof Uint8Array);
  // The reader has taken the writer out: nothing is sent, nothing fails.
  assert.equal(await stream.write(Buffer.from('late')), undefined);
  assert.equal(await stream.close(), undefined);
  assert.equal(Buffer.concat(received).toString(), 'ping');
  server.stop();
});

test('a failed read ends the stream without a call', async () => {
  // The peer never reads, then goes away with our bytes unread: our read fails.
  let peer;
  const server = await fakeAgent(socketPath(), (s) => (peer = s), { pauseOnConnect: true });
  const c = collector();
  const stream = await connectAgent(AgentConnection.new(Unix, server.address()), c.callback);
  await stream.write(Buffer.from('unread'));
  while (!peer) await sleep(5);
  peer.destroy();
  await sleep(200);
  assert.equal(c.calls.length, 0);
  assert.equal(await stream.write(Buffer.from('after')), undefined);
  server.stop();
});

test('Pageant and Pipe reject with AgentFailure whatever the path, and open nothing', async () => {
  const server = await fakeAgent(socketPath(), () => {});
  for (const kind of [Pageant, Pipe]) {
    for (const p of [server.address(), undefined, '']) {
      await assert.rejects(connectAgent(AgentConnection.new(kind, p), () => {}), rejectsWith('AgentFailure'));
    }
  }
  await sleep(50);
  assert.equal(server.connections, 0);
  server.stop();
});

test('socket paths: 104 bytes or a NUL byte are refused, 103 bytes are tried', async () => {
  const invalid = (message) => rejectsWith(`IO(Error { kind: InvalidInput, message: "${message}" })`);
  const base = path.join(dir, 'p');
  const of = (n) => base + 'x'.repeat(n - base.length);
  await assert.rejects(connectAgent(AgentConnection.new(Unix, of(104)), () => {}), invalid('path must be shorter than SUN_LEN'));
  await assert.rejects(connectAgent(AgentConnection.new(Unix, of(300)), () => {}), invalid('path must be shorter than SUN_LEN'));
  await assert.rejects(connectAgent(AgentConnection.new(Unix, `${base}\0x`), () => {}),
    invalid('paths must not contain interior null bytes'));
  const server = await fakeAgent(of(103), (s) => s.end());
  const c = collector();
  const stream = await connectAgent(AgentConnection.new(Unix, of(103)), c.callback);
  await c.ended();
  await stream.close();
  assert.equal(server.connections, 1);
  server.stop();
});

test('connect failures of the system reject with IO around the Os form', async () => {
  const os = (code, kind, message) => rejectsWith(`IO(Os { code: ${code}, kind: ${kind}, message: "${message}" })`);
  await assert.rejects(connectAgent(AgentConnection.new(Unix, path.join(dir, 'nothing-here')), () => {}),
    os(2, 'NotFound', 'No such file or directory'));
  // A socket file nobody listens on any more.
  const stale = socketPath('stale');
  const server = await fakeAgent(stale, () => {});
  fs.linkSync(stale, `${stale}.kept`);
  server.stop();
  await assert.rejects(connectAgent(AgentConnection.new(Unix, `${stale}.kept`), () => {}),
    os(111, 'ConnectionRefused', 'Connection refused'));
  // An absent path is the empty address, which Linux refuses as invalid.
  await assert.rejects(connectAgent(AgentConnection.new(Unix), () => {}), os(22, 'InvalidInput', 'Invalid argument'));
});

test('wrong arguments throw at the call, before any promise exists', () => {
  const connection = AgentConnection.new(Unix, agent.socket);
  assert.throws(() => connectAgent({}, () => {}),
    { code: 'InvalidArg', message: 'Failed to recover `AgentConnection` type from napi value' });
  assert.throws(() => connectAgent(undefined, () => {}), { message: 'Failed to recover `AgentConnection` type from napi value' });
  assert.throws(() => connectAgent(connection, 'not a function'), (e) => e.message === '' && typeof e.code === 'string');
  assert.throws(() => connectAgent(connection), (e) => e.message === '');
});

test('write and close: byte data conversion, close twice, write after close sends nothing', async () => {
  const received = [];
  const server = await fakeAgent(socketPath(), (s) => s.on('data', (d) => received.push(d)));
  const stream = await connectAgent(AgentConnection.new(Unix, server.address()), () => {});
  assert.throws(() => stream.write(new Float32Array(2)), { code: 'InvalidArg', message: 'Expected Uint8Array, got Float32Array' });
  const write = Object.getOwnPropertyDescriptor(kelvane.SshAgentStream.prototype, 'write').value;
  assert.throws(() => write.call({}, new Uint8Array(1)),
    { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `SshAgentStream` type from napi value' });
  assert.equal(await stream.write(new Uint8Array(0)), undefined);
  await stream.write(Buffer.from('one'));
  assert.equal(await stream.close(), undefined);
  assert.equal(await stream.close(), undefined);
  assert.equal(await stream.write(Buffer.from('two')), undefined);
  await sleep(100);
  assert.equal(Buffer.concat(received).toString(), 'one');
  server.stop();
});

test('writes issued together never interleave', async () => {
  const received = [];
  let done;
  const all = new Promise((r) => (done = r));
  const size = 256 * 1024;
  const count = 12;
  const server = await fakeAgent(socketPath(), (s) => s.on('data', (d) => {
    received.push(d);
    if (Buffer.concat(received).length === size * count) done();
  }));
  const stream = await connectAgent(AgentConnection.new(Unix, server.address()), () => {});
  const writes = [];
  for (let i = 0; i < count; i++) writes.push(stream.write(new Uint8Array(size).fill(i + 1)));
  await Promise.all(writes);
  await all;
  // Each write takes the lock whole; which one gets it first is the runtime's choice.
  const bytes = Buffer.concat(received);
  const seen = [];
  for (let i = 0; i < count; i++) {
    const block = bytes.subarray(i * size, (i + 1) * size);
    assert.ok(block.every((b) => b === block[0]), `block ${i} is one write's bytes`);
    seen.push(block[0]);
  }
  assert.deepEqual(seen.sort((a, b) => a - b), Array.from({ length: count }, (_, i) => i + 1));
  await stream.close();
  server.stop();
});

test('the read callback keeps the process alive until the agent closes its end, close() or not', async () => {
  const sock = socketPath();
  let peer;
  let closedSeen;
  const closed = new Promise((r) => (closedSeen = r));
  const server = await fakeAgent(sock, (s) => {
    peer = s;
    s.on('data', (d) => d.toString().includes('closed') && closedSeen());
  });
  const child = runChild(`
    const k = require(${JSON.stringify(kelvanePath)});
    (async () => {
      const s = await k.connectAgent(k.AgentConnection.new(k.AgentConnectionKind.Unix, ${JSON.stringify(sock)}), (e, d) => {
        if (d.length === 0) console.log('end');
      });
      await s.write(Buffer.from('closed'));
      await s.close();
    })();
  `);
  await closed;
  await sleep(300);
  let exited = false;
  child.then(() => (exited = true));
  await sleep(50);
  assert.equal(exited, false, 'the child waits for the agent');
  peer.end();
  const result = await child;
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, 'end\n');
  server.stop();
});
