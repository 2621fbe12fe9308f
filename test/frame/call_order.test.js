'use strict';
// Calls on one object, started together without awaiting, run in the order JavaScript
// made them, on a runtime of several workers, round after round: SshClient, SshChannel,
// NewSshChannel (with every consumer), SshTransport (connect), SftpChannel, SftpFile and
// SshAgentStream.

// Several workers, so that the tasks of one round really race (set before the load).
process.env.KELVANE_WORKER_THREADS = process.env.KELVANE_WORKER_THREADS || '8';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const peers = require('../support/peers');
const { kelvane, connectWith, loginTo, outcome } = require('../client/support');
const { bytesOf, until } = require('../channel/support');
const { sftpOn, scratchDir } = require('../sftp/support');
const { fakeAgent } = require('../agent/support');

const { AgentConnection, AgentConnectionKind, connectAgent, OPEN_READ, OPEN_WRITE, OPEN_CREATE } = kelvane;
const ROUNDS = 10;
const letters = (n) => Array.from({ length: n }, (_, i) => String.fromCharCode(65 + (i % 26)) + (i >= 26 ? i : ''));

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

test('SftpFile: writeAll calls land in call order, read calls return consecutive slices', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'order');
  for (let round = 0; round < ROUNDS; round++) {
    const file = path.join(dir, `f${round}`);
    const w = await sftp.open(file, OPEN_WRITE | OPEN_CREATE);
    const parts = letters(30);
    await Promise.all(parts.map((p) => w.writeAll(Buffer.from(p))));
    await w.shutdown();
    const written = parts.join('');
    assert.equal(fs.readFileSync(file, 'utf8'), written, `round ${round}`);

    const r = await sftp.open(file, OPEN_READ);
    const slices = await Promise.all(Array.from({ length: written.length / 2 }, () => r.read(2)));
    assert.deepEqual(slices.map((s) => Buffer.from(s).toString()), written.match(/../g), `round ${round}`);
  }
  await client.disconnect();
});

test('SftpChannel: dependent path operations started together all succeed', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'paths');
  for (let round = 0; round < ROUNDS; round++) {
    const a = path.join(dir, `a${round}`);
    const b = path.join(dir, `b${round}`);
    // Each one fails if it runs before the one made before it.
    const calls = [sftp.createDir(a), sftp.rename(a, b), sftp.stat(b), sftp.removeDir(b), sftp.createDir(b),
      sftp.removeDir(b)];
    const outcomes = await Promise.all(calls.map((c) => outcome(c)));
    assert.deepEqual(outcomes, Array(calls.length).fill('resolved'), `round ${round}`);
  }
  await client.disconnect();
});

test('SshChannel: data writes reach the server in call order, whatever calls lie between', async () => {
  const { client, events } = await loginTo(sshd);
  for (let round = 0; round < ROUNDS; round++) {
    const channel = await (await client.channelOpenSession()).activate();
    const id = await channel.id();
    await channel.requestExec('cat');
    const parts = letters(60).map((p) => `${p}.`);
    const calls = parts.flatMap((p, i) => (i % 7 === 0 ? [channel.data(Buffer.from(p)), channel.id()]
      : [channel.data(Buffer.from(p))]));
    calls.push(channel.eof());
    await Promise.all(calls);
    await events.waitFor('close', ([i]) => i === id);
    assert.equal(bytesOf(events, id).toString(), parts.join(''), `round ${round}`);
  }
  await client.disconnect();
});

test('SshClient: channels open in call order, and each forward is set up before its cancel', async () => {
  const { client } = await loginTo(sshd);
  for (let round = 0; round < ROUNDS; round++) {
    const opened = await Promise.all(Array.from({ length: 8 }, () => client.channelOpenSession()));
    const ids = await Promise.all(opened.map(async (n) => (await n.activate()).id()));
    assert.deepEqual(ids, [...ids].sort((x, y) => x - y), `round ${round}: ${ids}`);
    const port = await peers.freePort();
    const outcomes = await Promise.all([client.tcpipForward('127.0.0.1', port),
      client.cancelTcpipForward('127.0.0.1', port)].map((c) => outcome(c)));
    assert.deepEqual(outcomes, ['resolved', 'resolved'], `round ${round}`);
  }
  await client.disconnect();
});

test('NewSshChannel: of two consumers started together the first one made takes the channel', async () => {
  const { client } = await loginTo(sshd);
  const consumers = {
    activate: (n) => n.activate(),
    activateSftp: (n) => n.activateSftp(),
    newSshChannel: (n) => kelvane.SshTransport.newSshChannel(n),
  };
  const pairs = [['activate', 'activateSftp'], ['activateSftp', 'activate'], ['newSshChannel', 'activate'],
    ['activate', 'newSshChannel'], ['newSshChannel', 'activateSftp'], ['activateSftp', 'newSshChannel']];
  for (let round = 0; round < 3 * pairs.length; round++) {
    const pair = pairs[round % pairs.length];
    const opened = await client.channelOpenSession();
    const calls = pair.map((name) => consumers[name](opened));
    assert.deepEqual(await Promise.all(calls.map((c) => outcome(c))),
      ['resolved', 'GenericFailure: Channel is already consumed'], `round ${round}: ${pair}`);
  }
  await client.disconnect();
});

test('connect: of two connects on one transport the first one made takes the stream', async () => {
  // A server that closes at once: the connect that took the stream fails on its end.
  const closing = await peers.startTcpServer((socket) => socket.destroy());
  try {
    for (let round = 0; round < 4 * ROUNDS; round++) {
      const transport = await kelvane.SshTransport.newSocket(`${closing.host}:${closing.port}`);
      const [first, second] = await Promise.all([0, 1].map(() => outcome(connectWith(transport).promise)));
      assert.notEqual(first, 'GenericFailure: Transport already used', `round ${round}`);
      assert.equal(second, 'GenericFailure: Transport already used', `round ${round}`);
    }
  } finally {
    await closing.stop();
  }
});

test('SshAgentStream: writes reach the agent in call order, and a close after them sends nothing more', async () => {
  const socketPath = path.join(peers.tempDir('kvorder-'), 'agent.sock');
  const received = [];
  const agent = await fakeAgent(socketPath, (socket) => {
    const chunks = [];
    received.push(chunks);
    socket.on('data', (d) => chunks.push(d));
  });
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const stream = await connectAgent(AgentConnection.new(AgentConnectionKind.Unix, socketPath), () => {});
      const parts = letters(60).map((p) => `${p}.`.repeat(100));
      const calls = parts.map((p) => stream.write(Buffer.from(p)));
      calls.push(stream.close(), stream.write(Buffer.from('after close')));
      await Promise.all(calls);
      const text = () => Buffer.concat(received[round] || []).toString();
      await until(() => text().length >= parts.join('').length, `round ${round} at the agent`);
      assert.equal(text(), parts.join(''), `round ${round}`);
    }
  } finally {
    agent.stop();
  }
});
