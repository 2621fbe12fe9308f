'use strict';
// SftpChannel's path operations and directory listing against sshd (internal-sftp), in a
// scratch directory of the test user's home: results, the server's failures in the
// library's rendering, the closed session, and argument errors.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const peers = require('../support/peers');
const { assert, kelvane, outcome, sftpOn, scratchDir, putFile } = require('./support');

const { SftpFileType } = kelvane;

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

const status = (id, word, message) =>
  `GenericFailure: Status(Status { id: ${id}, status_code: ${word}, error_message: "${message}", language_tag: "" })`;

test('stat: the attributes as received, and a missing path', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'stat');
  // The first request after activation (the limits query was request 1).
  assert.equal(await outcome(sftp.stat(path.join(dir, 'missing'))), status(2, 'NoSuchFile', 'No such file'));

  putFile(sshd, path.join(dir, 'f'), Buffer.alloc(1234, 1), 0o644);
  const m = await sftp.stat(path.join(dir, 'f'));
  assert.ok(m instanceof kelvane.SftpFileMetadata);
  assert.equal(m.size, '1234');
  assert.equal(m.permissions, 0o100644);
  assert.equal(m.type(), SftpFileType.File);
  assert.equal(m.uid, sshd.user.uid);
  assert.equal(m.gid, sshd.user.gid);
  assert.equal(m.user, null);
  assert.equal(m.group, null);
  const st = fs.statSync(path.join(dir, 'f'));
  assert.equal(m.mtime, Math.floor(st.mtimeMs / 1000));
  assert.equal(typeof m.atime, 'number');
  // stat follows links.
  fs.symlinkSync('f', path.join(dir, 'link'));
  assert.equal((await sftp.stat(path.join(dir, 'link'))).type(), SftpFileType.File);
  assert.equal((await sftp.stat(dir)).type(), SftpFileType.Directory);
  await client.disconnect();
});

test('createDir, rename, chmod, readlink, removeFile, removeDir', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'ops');
  const sub = path.join(dir, 'sub');
  assert.equal(await sftp.createDir(sub), undefined);
  assert.ok(fs.statSync(sub).isDirectory());
  assert.match(await outcome(sftp.createDir(sub)), /^GenericFailure: Status\(Status \{ id: \d+, status_code: Failure, /);

  putFile(sshd, path.join(sub, 'a'), 'alpha', 0o644);
  assert.equal(await sftp.rename(path.join(sub, 'a'), path.join(sub, 'b')), undefined);
  assert.equal(fs.readFileSync(path.join(sub, 'b'), 'utf8'), 'alpha');
  assert.ok(!fs.existsSync(path.join(sub, 'a')));

  assert.equal(await sftp.chmod(path.join(sub, 'b'), 0o600), undefined);
  assert.equal(fs.statSync(path.join(sub, 'b')).mode & 0o7777, 0o600);
  assert.equal((await sftp.stat(path.join(sub, 'b'))).permissions, 0o100600);
  assert.match(await outcome(sftp.chmod(path.join(sub, 'nope'), 0o600)), /status_code: NoSuchFile/);

  const target = 'some/where/ünïcode target';
  fs.symlinkSync(target, path.join(sub, 'l'));
  fs.lchownSync(path.join(sub, 'l'), sshd.user.uid, sshd.user.gid);
  assert.equal(await sftp.readlink(path.join(sub, 'l')), target);
  // A regular file is no link: sshd reports readlink's EINVAL as BadMessage.
  assert.match(await outcome(sftp.readlink(path.join(sub, 'b'))), /status_code: BadMessage/);

  assert.match(await outcome(sftp.removeDir(sub)), /status_code: Failure/);  // not empty
  assert.equal(await sftp.removeFile(path.join(sub, 'b')), undefined);
  assert.equal(await sftp.removeFile(path.join(sub, 'l')), undefined);
  assert.match(await outcome(sftp.removeFile(path.join(sub, 'b'))), /status_code: NoSuchFile, error_message: "No such file"/);
  assert.equal(await sftp.removeDir(sub), undefined);
  assert.ok(!fs.existsSync(sub));
  await client.disconnect();
});

test('readDir: every entry but "." and "..", with its type and attributes', async () => {
  const { client, sftp } = await sftpOn(sshd);
  const dir = scratchDir(sshd, 'list');
  assert.deepEqual(await sftp.readDir(dir), []);

  putFile(sshd, path.join(dir, 'file'), 'xyz', 0o640);
  putFile(sshd, path.join(dir, '.hidden'), '');
  putFile(sshd, path.join(dir, '...'), '');
  fs.mkdirSync(path.join(dir, 'd'));
  fs.symlinkSync('file', path.join(dir, 'sym'));
  const entries = await sftp.readDir(dir);
  assert.ok(entries.every((e) => e instanceof kelvane.SftpDirEntry));
  const byName = Object.fromEntries(entries.map((e) => [e.name, e]));
  assert.deepEqual(Object.keys(byName).sort(), ['...', '.hidden', 'd', 'file', 'sym']);
  assert.equal(byName.file.type, SftpFileType.File);
  assert.equal(byName.d.type, SftpFileType.Directory);
  assert.equal(byName.sym.type, SftpFileType.Symlink);  // sshd lists with lstat
  const m = byName.file.metadata();
  assert.equal(m.size, '3');
  assert.equal(m.permissions, 0o100640);
  assert.equal(m.type(), SftpFileType.File);

  assert.match(await outcome(sftp.readDir(path.join(dir, 'file'))), /status_code: (Failure|NoSuchFile)/);
  assert.match(await outcome(sftp.readDir(path.join(dir, 'none'))), /status_code: NoSuchFile/);
  // A listing leaves no handle open: many in a row work.
  for (let i = 0; i < 20; i++) assert.equal((await sftp.readDir(dir)).length, 5);
  await client.disconnect();
});

test('after close: "session closed", except for a bad mode', async () => {
  const { client, events, sftp } = await sftpOn(sshd);
  const id = sftp.channelId;
  assert.equal(await sftp.close(), undefined);
  // Our EOF, then the channel close once the session's tasks have ended: sshd closes too.
  await events.waitFor('close', ([channel]) => channel === id);
  const closed = 'GenericFailure: UnexpectedBehavior("session closed")';
  assert.equal(await outcome(sftp.stat(sshd.user.home)), closed);
  assert.equal(await outcome(sftp.readDir(sshd.user.home)), closed);
  assert.equal(await outcome(sftp.open(path.join(sshd.user.home, 'x'), kelvane.OPEN_READ)), closed);
  assert.equal(await outcome(sftp.open(path.join(sshd.user.home, 'x'), 64)), 'GenericFailure: incorrect mode');
  assert.equal(await sftp.close(), undefined);
  await client.disconnect();
});

test('arguments are checked before any promise exists', async () => {
  const { client, sftp } = await sftpOn(sshd);
  assert.throws(() => sftp.stat(42), { code: 'StringExpected' });
  assert.throws(() => sftp.rename('/a'), { code: 'StringExpected' });
  assert.throws(() => sftp.chmod('/a', 'rw'), { code: 'NumberExpected' });
  assert.throws(() => sftp.open('/a'), { code: 'NumberExpected' });
  assert.throws(() => kelvane.SftpChannel.prototype.stat.call({}, '/'), /SftpChannel/);
  // The session is untouched.
  assert.equal((await sftp.stat(sshd.user.home)).type(), kelvane.SftpFileType.Directory);
  await client.disconnect();
});
