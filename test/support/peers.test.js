'use strict';
// The test peers themselves: each starts, serves a real client, and stops with its
// whole process tree.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const peers = require('./peers');

// The first bytes that arrive; a connection closed before them fails (rather than
// leaving the test waiting on a socket that is gone).
function firstChunk(socket) {
  return new Promise((resolve, reject) => {
    const closed = () => reject(new Error('the connection closed before any data'));
    socket.once('close', closed);
    socket.once('data', (chunk) => {
      socket.off('close', closed);
      resolve(chunk);
    });
  });
}

// Sends `data` through a connected socket and collects `want` bytes back.
async function roundTrip(socket, data, want) {
  let got = Buffer.alloc(0);
  socket.write(data);
  for await (const chunk of socket) {
    got = Buffer.concat([got, chunk]);
    if (got.length >= want) break;
  }
  return got.toString();
}

// The host's sshd, and OpenSSH 10 under chroot in the Debian 13 root.
for (const [name, made] of [
  ['sshd', async () => ({ root: null })],
  ['the Debian 13 root\'s sshd', peers.trixieRoot],
]) {
  test(`${name} accepts the test user by key, and stopping it ends its sessions too`, async (t) => {
    const { root, reason } = await made();
    if (reason) return t.skip(reason);
    const dir = peers.tempDir();
    const key = path.join(dir, 'id_ed25519');
    execFileSync('ssh-keygen', ['-q', '-N', '', '-t', 'ed25519', '-f', key]);
    const sshd = await peers.startSshd({
      root,
      authorizedKeys: [fs.readFileSync(`${key}.pub`, 'utf8')],
      config: ['ClientAliveInterval 30'],
      banner: 'hello from the test sshd\n',
    });
    const ssh = (...cmd) =>
      spawnSync(
        'ssh',
        ['-i', key, '-p', String(sshd.port), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
          '-o', `UserKnownHostsFile=${path.join(dir, 'known_hosts')}`, `${sshd.user.name}@127.0.0.1`, ...cmd],
        { encoding: 'utf8', timeout: 20000 },
      );
    const r = ssh('id -un; cat /etc/debian_version');
    assert.equal(r.status, 0, r.stderr);
    const [user, version] = r.stdout.trim().split('\n');
    assert.equal(user, peers.TEST_USER);
    // Its sessions run in its own file system.
    assert.equal(version, fs.readFileSync(path.join(root || '/', 'etc', 'debian_version'), 'utf8').trim());
    assert.match(r.stderr, /hello from the test sshd/);

    // A remote command outlives a killed listener unless the whole tree is stopped.
    const long = require('node:child_process').spawn(
      'ssh',
      ['-i', key, '-p', String(sshd.port), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
        '-o', `UserKnownHostsFile=${path.join(dir, 'known_hosts')}`, `${sshd.user.name}@127.0.0.1`, 'sleep 60'],
      { stdio: 'ignore' },
    );
    // Waited for from now on: the client may end while the server is being stopped.
    const longExit = once(long, 'exit');
    const running = () => peers.childrenOf(sshd.pid).some((pid) => peers.commandOf(pid) === 'sleep');
    for (let i = 0; i < 500 && !running(); i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(running(), 'the remote command runs');
    const tree = peers.childrenOf(sshd.pid);
    await sshd.stop();
    assert.ok(!peers.processExists(sshd.pid));
    for (const pid of tree) assert.ok(!peers.processExists(pid), `pid ${pid} survived`);
    await longExit;
    await sshd.stop(); // twice is fine
  });
}

test('Dropbear and TinySSH accept the test user by key, and stopping them ends their sessions too', async () => {
  // The fixture key, as the client tests use it: ~/.ssh/authorized_keys gains no new line.
  const fixtures = path.resolve(__dirname, '..', '..', 'platform', 'keys', 'test', 'fixtures');
  const dir = peers.tempDir();
  const key = path.join(dir, 'id_ed25519');
  fs.copyFileSync(path.join(fixtures, 'ed25519.openssh'), key);
  fs.chmodSync(key, 0o600);
  const authorizedKeys = [fs.readFileSync(path.join(fixtures, 'ed25519.pub'), 'utf8')];
  for (const start of [peers.startDropbear, peers.startTinyssh]) {
    const peer = await start({ authorizedKeys });
    const args = (...cmd) => ['-i', key, '-p', String(peer.port), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
      '-o', `UserKnownHostsFile=${path.join(dir, 'known_hosts')}`, `${peer.user.name}@127.0.0.1`, ...cmd];
    const r = spawnSync('ssh', args('id -un'), { encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, `${start.name}: ${r.stderr}`);
    assert.equal(r.stdout.trim(), peers.TEST_USER);
    const long = require('node:child_process').spawn('ssh', args('sleep 60'), { stdio: 'ignore' });
    const longExit = once(long, 'exit');
    const running = () => peers.childrenOf(peer.pid).some((pid) => peers.commandOf(pid) === 'sleep');
    for (let i = 0; i < 500 && !running(); i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(running(), `${start.name}: the remote command runs`);
    const tree = peers.childrenOf(peer.pid);
    await peer.stop();
    for (const pid of [peer.pid, ...tree]) assert.ok(!peers.processExists(pid), `${start.name}: pid ${pid} survived`);
    await longExit;
  }
});

test('microsocks and tinyproxy reach an echo server', async () => {
  const echo = await peers.startEchoServer();
  const socks = await peers.startMicrosocks();
  const http = await peers.startTinyproxy({ connectPorts: [echo.port] });
  try {
    const s = net.connect(socks.port, '127.0.0.1');
    await once(s, 'connect');
    s.write(Buffer.from([5, 1, 0]));
    const method = await firstChunk(s);
    assert.deepEqual([...method], [5, 0]);
    s.write(Buffer.from([5, 1, 0, 1, 127, 0, 0, 1, echo.port >> 8, echo.port & 255]));
    const reply = await firstChunk(s);
    assert.equal(reply[1], 0);
    assert.equal(await roundTrip(s, 'via socks', 9), 'via socks');
    s.destroy();

    const h = net.connect(http.port, '127.0.0.1');
    await once(h, 'connect');
    h.write(`CONNECT 127.0.0.1:${echo.port} HTTP/1.1\r\nHost: 127.0.0.1:${echo.port}\r\n\r\n`);
    const head = await firstChunk(h);
    assert.match(head.toString(), /^HTTP\/1\.[01] 200 /);
    assert.equal(await roundTrip(h, 'via http', 8), 'via http');
    h.destroy();
  } finally {
    await Promise.all([socks.stop(), http.stop(), echo.stop()]);
  }
  assert.ok(!peers.processExists(socks.pid));
  assert.ok(!peers.processExists(http.pid));
});

test('ssh-agent holds the keys it was given, passphrase-protected ones too', async () => {
  const dir = peers.tempDir();
  const plain = path.join(dir, 'plain');
  const locked = path.join(dir, 'locked');
  execFileSync('ssh-keygen', ['-q', '-N', '', '-t', 'ed25519', '-f', plain]);
  execFileSync('ssh-keygen', ['-q', '-N', 'secret words', '-t', 'ecdsa', '-f', locked]);
  const agent = await peers.startSshAgent({ keys: [plain, { path: locked, passphrase: 'secret words' }] });
  try {
    const list = spawnSync('ssh-add', ['-l'], { env: { ...process.env, ...agent.env }, encoding: 'utf8' });
    assert.equal(list.status, 0, list.stderr);
    assert.equal(list.stdout.trim().split('\n').length, 2);
  } finally {
    await agent.stop();
  }
  assert.ok(!peers.processExists(agent.pid));
});
