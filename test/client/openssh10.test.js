'use strict';
// connect against OpenSSH 10 (Debian 13's sshd, run under chroot in a root that
// scripts/trixie-root makes once per machine): a whole session over
// mlkem768x25519-sha256, which the host's older sshd cannot speak, with the server
// rekeying along the way; then the interop matrix over every algorithm of ours that this
// sshd speaks, each alone in its list, the lists read from the OpenSSH in the root. The
// test user there logs in by key. Where the root cannot be made (no package source),
// these tests are skipped and say why.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const peers = require('../support/peers');
const { kelvane, connectTo, fixture, keyPair, sshFingerprint } = require('./support');
const { bytesOf, textOf } = require('../channel/support');

const { OPEN_READ, OPEN_WRITE, OPEN_CREATE, OPEN_TRUNCATE } = kelvane;
const MLKEM = 'mlkem768x25519-sha256';

let root = null;
let unavailable = null;
let sshd; // every algorithm both sides speak, enabled
let lists; // those algorithms by kind, as OpenSSH 10 orders them
let extraHostKeys;

// The names OpenSSH in the root lists for a query of `ssh -Q`.
const openssh = (query) => execFileSync('chroot', [root, 'ssh', '-Q', query], { encoding: 'utf8' }).split('\n')
  .filter(Boolean);

test.before(async () => {
  const made = await peers.trixieRoot();
  if (made.reason) {
    unavailable = made.reason;
    return;
  }
  root = made.root;
  const both = (query, ours) => openssh(query).filter((name) => ours.includes(name));
  lists = {
    kex: both('KexAlgorithms', kelvane.supportedKexAlgorithms()),
    // A security-key host key would need its authenticator at the server.
    hostKey: both('HostKeyAlgorithms', kelvane.supportedKeyTypes()).filter((name) => !name.startsWith('sk-')),
    cipher: both('Ciphers', kelvane.supportedCiphers()),
    mac: both('MACs', kelvane.supportedMacs()),
    compression: both('compression', kelvane.supportedCompressionAlgorithms()),
  };
  const dir = peers.tempDir('kelvane-openssh10-', path.join(root, 'var', 'tmp'));
  extraHostKeys = {};
  for (const bits of [384, 521]) {
    const file = path.join(dir, `ssh_host_ecdsa${bits}_key`);
    execFileSync('ssh-keygen', ['-q', '-N', '', '-t', 'ecdsa', '-b', String(bits), '-f', file]);
    extraHostKeys[bits] = file;
  }
  sshd = await peers.startSshd({
    root,
    authorizedKeys: [fixture('ed25519.pub')],
    config: [
      `HostKey ${peers.pathInRoot(root, extraHostKeys[384])}`,
      `HostKey ${peers.pathInRoot(root, extraHostKeys[521])}`,
      `KexAlgorithms ${lists.kex.join(',')}`,
      `HostKeyAlgorithms ${lists.hostKey.join(',')}`,
      `Ciphers ${lists.cipher.join(',')}`,
      `MACs ${lists.mac.join(',')}`,
      'Compression yes',
    ],
  });
});
test.after(() => sshd?.stop());

// A test that needs the root: skipped, with the reason, where it cannot be made.
function withRoot(name, body) {
  test(name, (t) => (unavailable ? t.skip(unavailable) : body(t)));
}

// Connects with `options`, logs in by key, sends a line through `cat` and reads it back
// (traffic both ways under the negotiated protection, after delayed compression starts),
// disconnects; returns the fingerprint the host-key callback saw.
async function session(peer, options) {
  const label = JSON.stringify(options);
  const { client, events } = await connectTo(peer, options);
  assert.equal((await client.authenticatePublickey(peer.user.name, keyPair('ed25519.openssh'))).success, true, label);
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  await channel.requestExec('cat');
  await channel.data(Buffer.from(`${label}\n`));
  await channel.eof();
  await events.waitFor('close', ([i]) => i === id);
  assert.equal(textOf(events, id), `${label}\n`, label);
  await client.disconnect();
  assert.deepEqual(await events.waitFor('disconnect'), [null], label);
  return events.of('serverKey')[0][0];
}

// Runs `check(name)` for every name at once; fails naming each name that failed.
async function forEach(names, check) {
  assert.ok(names.length > 0, 'nothing in common with OpenSSH 10');
  const results = await Promise.allSettled(names.map(check));
  const failed = results.flatMap((r, i) =>
    (r.status === 'rejected' ? [`${names[i]}: ${r.reason?.message ?? r.reason}`] : []));
  assert.deepEqual(failed, []);
}

withRoot(`a whole session over ${MLKEM}: key login, exec, SFTP, with the server rekeying`, async () => {
  const peer = await peers.startSshd({
    root,
    authorizedKeys: [fixture('ed25519.pub')],
    logLevel: 'DEBUG1',
    // The server starts a new key exchange after each MiB, each over the hybrid again.
    config: ['RekeyLimit 1M'],
  });
  const dir = `${peers.pathInRoot(root, peer.user.home)}/openssh10-${process.pid}-${Date.now()}`;
  try {
    const { client, events } = await connectTo(peer, { kexAlgorithms: [MLKEM] });
    assert.deepEqual(events.of('serverKey'), [[sshFingerprint(`${peer.hostKeys.ed25519.path}.pub`)]]);
    assert.equal((await client.authenticatePublickey(peer.user.name, keyPair('ed25519.openssh'))).success, true);

    const release = await (await client.channelOpenSession()).activate();
    const releaseId = await release.id();
    await release.requestExec('cat /etc/debian_version');
    await events.waitFor('close', ([i]) => i === releaseId);
    assert.match(textOf(events, releaseId), /^13\./);

    const payload = crypto.randomBytes(1024 * 1024 + 17);
    const echo = await (await client.channelOpenSession()).activate();
    const echoId = await echo.id();
    await echo.requestExec('cat');
    await echo.data(payload);
    await echo.eof();
    await events.waitFor('close', ([i]) => i === echoId, 30000);
    assert.ok(bytesOf(events, echoId).equals(payload), 'cat echoed the payload');

    const sftp = await (await client.channelOpenSession()).activateSftp();
    await sftp.createDir(dir);
    const content = crypto.randomBytes(3 * 1024 * 1024 + 5);
    const out = await sftp.open(`${dir}/f.bin`, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE);
    await out.writeAll(content);
    await out.shutdown();
    assert.ok(fs.readFileSync(path.join(root, dir, 'f.bin')).equals(content), 'the file in the root');
    assert.equal((await sftp.stat(`${dir}/f.bin`)).size, String(content.length));
    assert.deepEqual((await sftp.readDir(dir)).map((e) => e.name), ['f.bin']);
    const back = await sftp.open(`${dir}/f.bin`, OPEN_READ);
    const parts = [];
    for (let chunk = await back.read(1 << 20); chunk.length > 0; chunk = await back.read(1 << 20)) parts.push(chunk);
    await back.shutdown();
    assert.ok(Buffer.concat(parts).equals(content), 'read back');
    await sftp.removeFile(`${dir}/f.bin`);
    await sftp.removeDir(dir);

    await client.disconnect();
    assert.deepEqual(await events.waitFor('disconnect'), [null]);
    // The first exchange and the server's rekeys all ran the hybrid.
    const exchanges = peer.log().match(/kex: algorithm: \S+/g) || [];
    assert.ok(exchanges.length >= 3, `key exchanges: ${exchanges.join(', ')}`);
    assert.deepEqual(new Set(exchanges), new Set([`kex: algorithm: ${MLKEM}`]));
  } finally {
    await peer.stop();
    fs.rmSync(path.join(root, dir), { recursive: true, force: true });
  }
});

withRoot('every key exchange of OpenSSH 10 that we speak', async (t) => {
  t.diagnostic(`OpenSSH 10 also speaks: ${openssh('KexAlgorithms').filter((n) => !lists.kex.includes(n)).join(' ')}`);
  assert.ok(lists.kex.includes(MLKEM));
  const fingerprint = sshFingerprint(`${sshd.hostKeys.ed25519.path}.pub`);
  await forEach(lists.kex, async (name) => assert.equal(await session(sshd, { kexAlgorithms: [name] }), fingerprint));
  // And with our default lists, as most callers connect.
  assert.equal(await session(sshd, {}), fingerprint);
});

withRoot('every host-key type of OpenSSH 10 that we speak, with the key ssh-keygen names', async () => {
  const keyFor = (name) => {
    if (name === 'ssh-ed25519') return `${sshd.hostKeys.ed25519.path}.pub`;
    if (name === 'ecdsa-sha2-nistp256') return `${sshd.hostKeys.ecdsa.path}.pub`;
    if (name === 'ecdsa-sha2-nistp384') return `${extraHostKeys[384]}.pub`;
    if (name === 'ecdsa-sha2-nistp521') return `${extraHostKeys[521]}.pub`;
    if (name === 'ssh-rsa' || name.startsWith('rsa-sha2-')) return `${sshd.hostKeys.rsa.path}.pub`;
    throw new Error('no host key of this type in the test');
  };
  await forEach(lists.hostKey, async (name) =>
    assert.equal(await session(sshd, { keyTypes: [name] }), sshFingerprint(keyFor(name))));
});

withRoot('every cipher, MAC and compression of OpenSSH 10 that we speak', async (t) => {
  const others = (query, ours) => openssh(query).filter((n) => !ours.includes(n)).join(' ');
  t.diagnostic(`OpenSSH 10 also speaks: ${others('Ciphers', lists.cipher)}; ${others('MACs', lists.mac)}`);
  await forEach(lists.cipher, (name) => session(sshd, { ciphers: [name] }));
  // A MAC is negotiated only with a cipher that has none of its own.
  await forEach(lists.mac, (name) => session(sshd, { ciphers: ['aes256-ctr'], macs: [name] }));
  await forEach(lists.compression, (name) => session(sshd, { compressionAlgorithms: [name] }));
});
