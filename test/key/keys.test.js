'use strict';
// parseKey, parsePublicKey, SshKeyPair and SshPublicKey as JavaScript sees them, over
// the key fixtures that ssh-keygen and puttygen made (platform/keys/test/fixtures): a key
// of each format and family decodes to its family's public key, whose bytes, base64 and
// fingerprint come out as the tools wrote them, and failures are JavaScript errors that
// carry the key library's renderings. The native tests decode every fixture.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.resolve(root, process.env.KV_BUILD_DIR || 'build');
const kelvane = require(path.join(buildDir, 'kelvane.node'));
const fixtures = path.join(root, 'platform', 'keys', 'test', 'fixtures');

const PASSPHRASE = 'correct horse battery';
const read = (name) => fs.readFileSync(path.join(fixtures, name), 'utf8');
const family = (name) => name.slice(0, name.indexOf('.'));
const blobField = (line) => line.split(' ')[1];
const fpField = (fpLine) => fpLine.split(' ')[1];

function rejects(fn, message, code = 'GenericFailure') {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

function checkAgainstFamily(key, fam) {
  const line = read(`${fam}.pub`);
  assert.ok(key instanceof kelvane.SshPublicKey);
  assert.equal(key.base64(), blobField(line));
  assert.ok(key.bytes() instanceof Uint8Array);
  assert.deepEqual(Buffer.from(key.bytes()), Buffer.from(blobField(line), 'base64'));
  assert.equal(key.algorithm(), line.split(' ')[0]);
  assert.equal(key.fingerprint(), fpField(read(`${fam}.fp`)));
}

test('a key of each format and family decodes to the public key of its family', () => {
  // Every format plain and encrypted, every family of signing key at least once.
  const keys = [
    'ed25519.openssh', 'ecdsa256.openssh.enc', 'rsa2048.pem', 'ecdsa384.pem.enc', 'ecdsa521.pkcs8',
    'rsa3072.pkcs8.enc', 'ecdsa256.v2.ppk', 'rsa2048.v2.enc.ppk', 'ecdsa521.v3.ppk', 'ed25519.v3.enc.ppk',
  ];
  for (const name of keys) {
    const pair = name.includes('.enc') ? kelvane.parseKey(read(name), PASSPHRASE) : kelvane.parseKey(read(name));
    assert.ok(pair instanceof kelvane.SshKeyPair, name);
    checkAgainstFamily(pair.publicKey(), family(name));
  }
});

test('public-key lines of each type parse; bytes, base64 and fingerprint match ssh-keygen', () => {
  for (const fam of ['ed25519', 'ecdsa256', 'rsa3072', 'dsa', 'puttygen-ed25519']) {
    const key = kelvane.parsePublicKey(read(`${fam}.pub`));
    checkAgainstFamily(key, fam);
    assert.match(key.fingerprint(), /^SHA256:[A-Za-z0-9+/]{43}$/);
  }
});

test('algorithm names: every RSA key is ssh-rsa', () => {
  const expected = {
    ed25519: 'ssh-ed25519', ecdsa256: 'ecdsa-sha2-nistp256', ecdsa384: 'ecdsa-sha2-nistp384',
    ecdsa521: 'ecdsa-sha2-nistp521', rsa2048: 'ssh-rsa', rsa3072: 'ssh-rsa', dsa: 'ssh-dss',
  };
  for (const [fam, alg] of Object.entries(expected)) assert.equal(kelvane.parsePublicKey(read(`${fam}.pub`)).algorithm(), alg);
  assert.equal(kelvane.parseKey(read('rsa2048.pkcs8')).publicKey().algorithm(), 'ssh-rsa');
});

test('parseKey: texts without a marker, armour edge cases and passphrases', () => {
  const key = read('ed25519.openssh');
  rejects(() => kelvane.parseKey(''), 'Keys(CouldNotReadKey)');
  rejects(() => kelvane.parseKey('just some text\n'), 'Keys(CouldNotReadKey)');
  rejects(() => kelvane.parseKey(key.replace('-----\n', '-----  \n')), 'Keys(CouldNotReadKey)');
  assert.ok(kelvane.parseKey(key.replace(/\n/g, '\r\n')));

  const encrypted = read('ed25519.openssh.enc');
  rejects(() => kelvane.parseKey(encrypted), 'Keys(KeyIsEncrypted)');
  rejects(() => kelvane.parseKey(encrypted, null), 'Keys(KeyIsEncrypted)');
  rejects(() => kelvane.parseKey(encrypted, undefined), 'Keys(KeyIsEncrypted)');
  rejects(() => kelvane.parseKey(encrypted, 'wrong passphrase'), 'Keys(SshKey(Crypto))');
  rejects(() => kelvane.parseKey(encrypted, ''), 'Keys(SshKey(Crypto))');
  // A passphrase of the wrong type fails before anything is decoded.
  rejects(() => kelvane.parseKey('', 5), /./, 'StringExpected');
  rejects(() => kelvane.parseKey(5), /./, 'StringExpected');
  // A plain key ignores a passphrase.
  assert.ok(kelvane.parseKey(key, 'anything'));

  rejects(() => kelvane.parseKey(key.replace(/\n([A-Za-z0-9+/]{10})/, '\n$1*')), /^Keys\(Decode\(/);
  const pem = read('rsa2048.pem.enc');
  rejects(() => kelvane.parseKey(pem.replace(/(DEK-Info: AES-128-CBC,...)./, '$1x'), PASSPHRASE),
    'Keys(Decode(DecodeError { position: 3, kind: Symbol }))');
  rejects(() => kelvane.parseKey(pem.replace(/(DEK-Info: AES-128-CBC,[0-9A-F]{30})[0-9A-F]{2}/, '$1'), PASSPHRASE),
    'Keys(CouldNotReadKey)');
  rejects(() => kelvane.parseKey(read('ed25519.v3.ppk').replace('File-3:', 'File-4:')), 'Keys(SshKey(Version { number: 4 }))');
  rejects(() => kelvane.parseKey(read('ed25519.v2.enc.ppk'), 'wrong passphrase'), 'Keys(SshKey(Crypto))');
  rejects(() => kelvane.parseKey(read('dsa.openssh')), /^Keys\(UnsupportedKeyType \{ key_type_string: "ssh-dss"/);
});

// Key derivation runs on the JavaScript thread: parameters costing more than the bounds
// (2048 bcrypt rounds; Argon2 memory times passes of 2^24 KiB) are refused before any
// of it runs. (Unbounded, the first case would take about 9 minutes.)
test('parseKey refuses key-derivation parameters beyond the bounds', () => {
  const openssh = (rounds) => {
    const text = read('ed25519.openssh.enc');
    const body = Buffer.from(text.split('\n').filter((l) => !l.startsWith('-----')).join(''), 'base64');
    let pos = 15;  // "openssh-key-v1\0"
    pos += 4 + body.readUInt32BE(pos);  // cipher name
    pos += 4 + body.readUInt32BE(pos);  // "bcrypt"
    pos += 4;  // length of the options
    pos += 4 + body.readUInt32BE(pos);  // salt
    body.writeUInt32BE(rounds, pos);
    return `-----BEGIN OPENSSH PRIVATE KEY-----\n${body.toString('base64')}\n-----END OPENSSH PRIVATE KEY-----\n`;
  };
  rejects(() => kelvane.parseKey(openssh(65536), PASSPHRASE), 'Keys(SshKey(FormatEncoding))');
  rejects(() => kelvane.parseKey(openssh(2049), PASSPHRASE), 'Keys(SshKey(FormatEncoding))');
  // The same text with the fixture's own 16 rounds decodes: only the rounds are refused.
  assert.ok(kelvane.parseKey(openssh(16), PASSPHRASE) instanceof kelvane.SshKeyPair);
  const ppk = read('ed25519.v3.enc.ppk');
  rejects(() => kelvane.parseKey(ppk.replace('Argon2-Passes: 4', 'Argon2-Passes: 2049'), PASSPHRASE),
    'Keys(SshKey(Ppk(InvalidField("Argon2-Passes"))))');
});

test('parsePublicKey: accepted forms and the failures JavaScript sees', () => {
  const line = read('ed25519.pub').trimEnd();
  const [alg, blob] = line.split(' ');
  for (const text of [line, `${line}\n`, `${alg} ${blob}`, `${alg} ${blob} a comment  with spaces`, `${line} \t `]) {
    assert.equal(kelvane.parsePublicKey(text).base64(), blob);
  }
  const rsaBlob = blobField(read('rsa2048.pub'));
  const withTail = Buffer.concat([Buffer.from(blob, 'base64'), Buffer.from([0, 0, 0])]).toString('base64');
  const cases = [
    ['', 'SshKey(Encoding(Length))'],
    ['ssh-ed25519', 'SshKey(Encoding(Length))'],
    [` ${alg} ${blob}`, 'SshKey(Encoding(Length))'],
    [`${alg}  ${blob}`, 'SshKey(Encoding(Length))'],
    [`\t${alg} ${blob}`, 'SshKey(Encoding(CharacterEncoding))'],
    [`${alg} ${blob.slice(0, 8)}!${blob.slice(9)}`, 'SshKey(Encoding(CharacterEncoding))'],
    [`${alg} ${blob.slice(1)}`, 'SshKey(Encoding(Base64(InvalidLength)))'],
    [`${alg} A=AA${blob.slice(4)}`, 'SshKey(Encoding(Base64(InvalidEncoding)))'],
    [`rsa-sha2-512 ${rsaBlob}`, 'SshKey(AlgorithmUnknown)'],
    [`ssh-rsa ${blob}`, 'SshKey(AlgorithmUnknown)'],
    [`${alg} ${withTail}`, 'SshKey(Encoding(TrailingData { remaining: 3 }))'],
  ];
  for (const [text, message] of cases) rejects(() => kelvane.parsePublicKey(text), message);
  rejects(() => kelvane.parsePublicKey(), /./, 'StringExpected');
  rejects(() => kelvane.parsePublicKey({}), /./, 'StringExpected');
});

test('values are fresh on every call; publicKey copies', () => {
  const pair = kelvane.parseKey(read('ecdsa384.openssh'));
  const a = pair.publicKey();
  const b = pair.publicKey(1, 2, 3);
  assert.notEqual(a, b);
  assert.deepEqual(a.bytes(), b.bytes());
  assert.notEqual(a.bytes(), a.bytes());
  assert.equal(a.fingerprint(), b.fingerprint());
  const bytes = a.bytes();
  bytes.fill(0);
  assert.equal(a.base64(), b.base64());
  assert.ok(a.bytes() instanceof Uint8Array);
});

test('classes: no constructor, and members refuse a foreign this', () => {
  const pair = kelvane.parseKey(read('ed25519.openssh'));
  const key = pair.publicKey();
  assert.throws(() => new pair.constructor(), { message: 'Class contains no `constructor`, can not new it!' });
  assert.throws(() => new key.constructor(), { message: 'Class contains no `constructor`, can not new it!' });
  assert.throws(() => key.bytes.call({}), {
    message: 'Failed to unwrap exclusive reference of `SshPublicKey` type from napi value',
  });
  assert.throws(() => key.fingerprint.call(pair), {
    message: 'Failed to unwrap exclusive reference of `SshPublicKey` type from napi value',
  });
  assert.throws(() => pair.publicKey.call(key), {
    message: 'Failed to unwrap exclusive reference of `SshKeyPair` type from napi value',
  });
});

test('HashAlgorithm', () => {
  assert.deepEqual({ ...kelvane.HashAlgorithm }, { Sha1: 0, Sha256: 1, Sha512: 2 });
});
