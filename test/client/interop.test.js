'use strict';
// connect from JavaScript against a real sshd configured to offer every algorithm of
// ours that it can speak: each key exchange, host-key type (with the matching host key),
// cipher, MAC and compression, alone in its list, then a login and a channel so that
// the negotiated protection carries traffic both ways after the keys are in use (and
// delayed compression is on). The host key given to the callback is the one
// `ssh-keygen -lf` names. What sshd cannot speak (diffie-hellman-group15/17-sha512,
// pre-authentication "zlib") runs against the npm package ssh2's server. Then the same
// login through each kind of transport.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const peers = require('../support/peers');
const { kelvane, connectTo, connectWith, sshFingerprint, fixture, startSsh2Server } = require('./support');

const { SshTransport } = kelvane;

let sshd;
let extraHostKeys;
test.before(async () => {
  const dir = peers.tempDir('kelvane-interop-');
  extraHostKeys = {};
  for (const bits of [384, 521]) {
    const file = path.join(dir, `ssh_host_ecdsa${bits}_key`);
    execFileSync('ssh-keygen', ['-q', '-N', '', '-t', 'ecdsa', '-b', String(bits), '-f', file]);
    extraHostKeys[bits] = file;
  }
  const user = peers.ensureTestUser();
  sshd = await peers.startSshd({
    hostKeyTypes: ['ed25519', 'ecdsa', 'rsa', 'dsa'],
    authorizedKeys: [fixture('ed25519.pub')],
    config: [
      `HostKey ${extraHostKeys[384]}`,
      `HostKey ${extraHostKeys[521]}`,
      'HostKeyAlgorithms +ssh-rsa,ssh-dss',
      'KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1',
      'Ciphers +aes128-cbc,aes192-cbc,aes256-cbc',
      'MACs +hmac-sha1,hmac-sha1-etm@openssh.com',
      'Compression yes',
    ],
  });
  assert.equal(sshd.user.name, user.name);
});
test.after(() => sshd.stop());

// Connects with `options`, logs in, opens a session channel, disconnects; returns the
// fingerprint the host-key callback saw.
async function session(peer, options, password = peer.user?.password) {
  const { client, events } = await connectTo(peer, options);
  const user = peer.user ? peer.user.name : 'kelvane';
  assert.equal((await client.authenticatePassword(user, password)).success, true, JSON.stringify(options));
  await client.channelOpenSession();
  await client.disconnect();
  assert.deepEqual(await events.waitFor('disconnect'), [null]);
  return events.of('serverKey')[0][0];
}

const pub = (type) => sshFingerprint(`${sshd.hostKeys[type].path}.pub`);

test('every key exchange sshd speaks', async () => {
  const kex = [
    'curve25519-sha256', 'curve25519-sha256@libssh.org', 'ecdh-sha2-nistp256', 'ecdh-sha2-nistp384',
    'ecdh-sha2-nistp521', 'diffie-hellman-group-exchange-sha256', 'diffie-hellman-group-exchange-sha1',
    'diffie-hellman-group1-sha1', 'diffie-hellman-group14-sha1', 'diffie-hellman-group14-sha256',
    'diffie-hellman-group16-sha512', 'diffie-hellman-group18-sha512',
  ];
  for (const name of kex) assert.equal(await session(sshd, { kexAlgorithms: [name] }), pub('ed25519'), name);
});

test('every host-key type, with the key ssh-keygen names', async () => {
  const cases = [
    ['ssh-ed25519', pub('ed25519')],
    ['ecdsa-sha2-nistp256', pub('ecdsa')],
    ['ecdsa-sha2-nistp384', sshFingerprint(`${extraHostKeys[384]}.pub`)],
    ['ecdsa-sha2-nistp521', sshFingerprint(`${extraHostKeys[521]}.pub`)],
    ['rsa-sha2-512', pub('rsa')],
    ['rsa-sha2-256', pub('rsa')],
    ['ssh-rsa', pub('rsa')],
    ['ssh-dss', pub('dsa')],
  ];
  for (const [name, fingerprint] of cases) assert.equal(await session(sshd, { keyTypes: [name] }), fingerprint, name);
});

test('every cipher, MAC and compression sshd speaks', async () => {
  const ciphers = [
    'chacha20-poly1305@openssh.com', 'aes128-gcm@openssh.com', 'aes256-gcm@openssh.com', 'aes128-ctr', 'aes192-ctr',
    'aes256-ctr', 'aes128-cbc', 'aes192-cbc', 'aes256-cbc',
  ];
  for (const name of ciphers) await session(sshd, { ciphers: [name] });
  const macs = ['hmac-sha1', 'hmac-sha2-256', 'hmac-sha2-512', 'hmac-sha1-etm@openssh.com',
    'hmac-sha2-256-etm@openssh.com', 'hmac-sha2-512-etm@openssh.com'];
  // A MAC is negotiated only with a cipher that has none of its own.
  for (const name of macs) await session(sshd, { ciphers: ['aes256-ctr'], macs: [name] });
  for (const name of ['none', 'zlib@openssh.com']) await session(sshd, { compressionAlgorithms: [name] });
  // supportedMacs as a whole survives the filter and still negotiates.
  await session(sshd, { ciphers: ['aes128-ctr'], macs: kelvane.supportedMacs() });
});

test('what sshd cannot speak, against ssh2', async () => {
  const ssh2 = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => (ctx.method === 'password' ? ctx.accept() : ctx.reject(['password'])));
    client.on('session', (accept) => accept());
  }, {
    algorithms: {
      kex: ['diffie-hellman-group15-sha512', 'diffie-hellman-group17-sha512', 'curve25519-sha256'],
      compress: ['zlib', 'none'],
    },
  });
  try {
    const fingerprint = sshFingerprint(`${ssh2.hostKeyPath}.pub`);
    for (const options of [
      { kexAlgorithms: ['diffie-hellman-group15-sha512'] },
      { kexAlgorithms: ['diffie-hellman-group17-sha512'] },
      { compressionAlgorithms: ['zlib'] },
    ]) {
      assert.equal(await session(ssh2, options, 'any'), fingerprint, JSON.stringify(options));
    }
  } finally {
    await ssh2.stop();
  }
});

test('every transport: socket, nc, ssh -W, SOCKS5, HTTP CONNECT', async () => {
  const dir = peers.tempDir('kelvane-jump-');
  const key = path.join(dir, 'id_ed25519');
  fs.writeFileSync(key, fixture('ed25519.openssh'), { mode: 0o600 });
  const target = `${sshd.host}:${sshd.port}`;
  const socks = await peers.startMicrosocks();
  const http = await peers.startTinyproxy({ connectPorts: [sshd.port] });
  try {
    const transports = {
      socket: () => SshTransport.newSocket(target),
      nc: () => SshTransport.newCommand('nc', [sshd.host, String(sshd.port)]),
      'ssh -W': () => SshTransport.newCommand('ssh', [
        '-q', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
        '-i', key, '-p', String(sshd.port), '-W', target, `${sshd.user.name}@${sshd.host}`,
      ]),
      socks5: () => SshTransport.newSocksProxy(socks.host, socks.port, sshd.host, sshd.port),
      'http connect': () => SshTransport.newHttpProxy(http.host, http.port, sshd.host, sshd.port),
    };
    for (const [name, make] of Object.entries(transports)) {
      const { promise, events } = connectWith(await make(), { connectionTimeout: 20 });
      const client = await promise;
      assert.deepEqual(events.of('serverKey'), [[pub('ed25519')]], name);
      assert.equal((await client.authenticatePassword(sshd.user.name, sshd.user.password)).success, true, name);
      await client.disconnect();
      assert.deepEqual(await events.waitFor('disconnect'), [null], name);
    }
  } finally {
    await socks.stop();
    await http.stop();
  }
});

test('a command transport whose child dies mid-session: the disconnect callback gets the early end of stream', async () => {
  const before = new Set(peers.childrenOf(process.pid));
  const { promise, events } = connectWith(await SshTransport.newCommand('nc', [sshd.host, String(sshd.port)]));
  const client = await promise;
  assert.equal((await client.authenticatePassword(sshd.user.name, sshd.user.password)).success, true);
  // Other children may come and go meanwhile.
  const nc = peers.childrenOf(process.pid).filter((pid) => !before.has(pid) && peers.commandOf(pid) === 'nc');
  assert.equal(nc.length, 1);
  process.kill(nc[0], 'SIGKILL');
  const [error] = await events.waitFor('disconnect');
  assert.ok(error instanceof Error);
  assert.equal(error.code, 'GenericFailure');
  assert.equal(error.message, 'IO(Custom { kind: UnexpectedEof, error: "early eof" })');
});
