'use strict';
// SftpChannel.open and SftpFile against sshd (internal-sftp): a large round trip compared
// byte for byte with the file on disk, reads at the edges, open failures, write failures
// surfacing later, shutdown, and files of a closed session.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const peers = require('../support/peers');
const { collect } = require('../frame/support');
const { assert, kelvane, outcome, sftpOn, scratchDir, putFile } = require('./support');
const { loginTo } = require('../client/support');

const { OPEN_READ, OPEN_WRITE, OPEN_APPEND, OPEN_CREATE, OPEN_TRUNCATE } = kelvane;

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

async function readAll(file, length = 1 << 20) {
  const parts = [];
  for (;;) {
    const chunk = await file.read(length);
    assert.ok(chunk instanceof Uint8Array);
    if (chunk.length === 0) return Buffer.concat(parts);
    parts.push(chunk);
  }
}

test('a large file round trip, byte for byte', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'big');
  const remote = path.join(dir, 'big.bin');
  const content = crypto.randomBytes(3 * 1024 * 1024 + 12345);

  const out = await sftp.open(remote, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE);
  assert.ok(out instanceof kelvane.SftpFile);
  assert.equal(await out.writeAll(content.subarray(0, 1000000)), undefined);
  await out.writeAll(new Uint8Array(content.subarray(1000000)));
  assert.equal(await out.writeAll(new Uint8Array(0)), undefined);
  assert.equal(await out.flush(), undefined);
  assert.equal(await out.shutdown(), undefined);
  assert.equal(await out.shutdown(), undefined);  // once closed, nothing more
  assert.ok(fs.readFileSync(remote).equals(content), 'the file on disk');

  const back = await sftp.open(remote, OPEN_READ);
  // One read gives at most one reply's data.
  const first = await back.read(content.length);
  assert.ok(first.length > 0 && first.length <= 262131, `first read: ${first.length}`);
  const rest = await readAll(back);
  assert.ok(Buffer.concat([first, rest]).equals(content), 'read back');
  // At end of file, again and again: empty.
  assert.equal((await back.read(10)).length, 0);
  await back.shutdown();
  await client.disconnect();
});

test('reads of small lengths, appends, and reading after writing', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'small');
  const name = path.join(dir, 'f');
  putFile(sshd, name, Buffer.from('0123456789'.repeat(20)));

  const f = await sftp.open(name, OPEN_READ | OPEN_WRITE);
  const zero = await f.read(0);
  assert.ok(zero.length > 0 && zero.length <= 64, `read(0) gave ${zero.length}`);
  assert.equal(Buffer.from(zero).toString(), '0123456789'.repeat(20).slice(0, zero.length));
  const one = await f.read(1);
  assert.equal(Buffer.from(one).toString(), '0123456789'.repeat(20)[zero.length]);
  // A write goes where reading stopped; reading goes on after it.
  const at = zero.length + 1;
  await f.writeAll(Buffer.from('WXYZ'));
  const next = await f.read(3);
  assert.equal(Buffer.from(next).toString(), '0123456789'.repeat(20).slice(at + 4, at + 7));
  await f.shutdown();
  const text = fs.readFileSync(name, 'utf8');
  assert.equal(text.slice(at, at + 4), 'WXYZ');

  const appender = await sftp.open(name, OPEN_WRITE | OPEN_APPEND);
  await appender.writeAll(Buffer.from('!end'));
  await appender.shutdown();
  assert.ok(fs.readFileSync(name, 'utf8').endsWith('!end'));
  await client.disconnect();
});

test('open failures and modes', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'open');
  const existing = path.join(dir, 'exists');
  putFile(sshd, existing, 'x');
  assert.equal(await outcome(sftp.open(path.join(dir, 'missing'), OPEN_READ)),
    'GenericFailure: Status(Status { id: 2, status_code: NoSuchFile, error_message: "No such file", language_tag: "" })');
  assert.match(await outcome(sftp.open(existing, 0x20 | OPEN_CREATE | OPEN_WRITE)), /^GenericFailure: Status\(Status \{ id: 3, status_code: Failure, /);
  for (const mode of [64, 0xffffffff, -1]) {
    assert.equal(await outcome(sftp.open(existing, mode)), 'GenericFailure: incorrect mode', `mode ${mode}`);
  }
  assert.equal(OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, 26);
  // Nothing was sent for the refused modes: the next request is id 4.
  assert.match(await outcome(sftp.stat(path.join(dir, 'missing'))), /id: 4,/);
  await client.disconnect();
});

test('a refused WRITE surfaces at flush, the file stays usable', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'refused');
  const name = path.join(dir, 'ro');
  putFile(sshd, name, 'read only here');
  const f = await sftp.open(name, OPEN_READ);
  await f.writeAll(Buffer.from('nope'));  // queued; sshd refuses it on a read-only handle
  assert.match(await outcome(f.flush()), /^GenericFailure: Custom \{ kind: Other, error: "[^"]+" \}$/);
  assert.equal(await f.flush(), undefined);
  // The refused bytes still moved the position.
  assert.equal(Buffer.from(await f.read(100)).toString(), ' only here');
  await f.shutdown();
  // A closed handle is still used by read: the server refuses it.
  assert.match(await outcome(f.read(10)), /^GenericFailure: Custom \{ kind: Other, error: "/);
  await client.disconnect();
});

test('files of a closed session fail with the exchange failure', async () => {
  const { client, events, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'closed');
  const name = path.join(dir, 'f');
  putFile(sshd, name, 'abc');
  const f = await sftp.open(name, OPEN_READ);
  await sftp.close();
  await events.waitFor('close', ([id]) => id === sftp.channelId);
  const closed = 'GenericFailure: Custom { kind: Other, error: UnexpectedBehavior("session closed") }';
  assert.equal(await outcome(f.read(10)), closed);
  assert.equal(await outcome(f.writeAll(Buffer.from('x'))), closed);
  assert.equal(await outcome(f.shutdown()), closed);
  assert.throws(() => f.read('ten'), { code: 'NumberExpected' });
  assert.throws(() => f.writeAll('text'), { code: 'InvalidArg' });
  await client.disconnect();
});

test('a file outlives its SftpChannel object; the last one gone ends the session', async () => {
  const { client, events } = await loginTo(sshd);
  const dir = scratchDir(sshd, 'outlive');
  putFile(sshd, path.join(dir, 'f'), 'still here');
  let id;
  // The SftpChannel is referenced only inside: once collected, the file alone holds the session.
  let file = await (async () => {
    const sftp = await (await client.channelOpenSession()).activateSftp();
    id = sftp.channelId;
    return sftp.open(path.join(dir, 'f'), OPEN_READ);
  })();
  await collect();
  assert.equal(Buffer.from(await file.read(100)).toString(), 'still here');
  assert.equal(events.of('close').filter(([c]) => c === id).length, 0);
  // Released without shutdown: its CLOSE goes out, then the session ends and the channel closes.
  file = null;
  await collect();
  await events.waitFor('close', ([c]) => c === id);
  await client.disconnect();
});
