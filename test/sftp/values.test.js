'use strict';
// SftpFileMetadata and SftpDirEntry members, SftpFileType and the open-flag constants, on
// values from a scripted server (attributes sshd cannot send at will).

const test = require('node:test');

const { assert, kelvane, sftpOnScript, startSftpScript, reply, Fields, FXP } = require('./support');

const { SftpFileType } = kelvane;

const ATTRS = {
  '/file': { size: 1234, uid: 1000, gid: 100, permissions: 0x8000 | 0o644, atime: 11, mtime: 22 },
  '/nosize': { permissions: 0x4000 | 0o755 },
  '/noperm': { size: 5 },
  '/chardev': { permissions: 0x2000 | 0o600 },
  '/huge': { size: 18446744073709551615n },
};

let script;
let sftp;
let client;
test.before(async () => {
  script = await startSftpScript({
    hook(req) {
      const f = new Fields(req.body);
      if (req.type === FXP.STAT) return [reply.attrs(req.id, ATTRS[f.text()])];
      if (req.type === FXP.OPENDIR) return [reply.handle(req.id, 'D')];
      if (req.type === FXP.READDIR) {
        return script.of(FXP.READDIR).length % 2
          ? [reply.name(req.id, [['.', {}], ['link', { permissions: 0xa000 | 0o777 }], ['file', ATTRS['/file']]])]
          : [reply.status(req.id, 1, 'eof')];
      }
      return undefined;
    },
  });
  ({ client, sftp } = await sftpOnScript(script));
});
test.after(async () => {
  await client.disconnect();
  await script.stop();
});

test('the enum object and the open flags', () => {
  assert.deepEqual({ ...SftpFileType }, { Directory: 0, File: 1, Symlink: 2, Other: 3 });
  assert.deepEqual([kelvane.OPEN_READ, kelvane.OPEN_WRITE, kelvane.OPEN_APPEND, kelvane.OPEN_CREATE, kelvane.OPEN_TRUNCATE],
    [1, 2, 4, 8, 16]);
});

test('metadata as received', async () => {
  const m = await sftp.stat('/file');
  assert.deepEqual(
    { size: m.size, uid: m.uid, user: m.user, gid: m.gid, group: m.group, permissions: m.permissions, atime: m.atime, mtime: m.mtime },
    { size: '1234', uid: 1000, user: null, gid: 100, group: null, permissions: 0x8000 | 0o644, atime: 11, mtime: 22 });
  assert.equal(m.type(), SftpFileType.File);

  const noSize = await sftp.stat('/nosize');
  assert.equal(noSize.size, '0');
  assert.equal(noSize.uid, null);
  assert.equal(noSize.type(), SftpFileType.Directory);
  const noPerm = await sftp.stat('/noperm');
  assert.equal(noPerm.permissions, null);
  assert.equal(noPerm.type(), SftpFileType.Other);
  assert.equal((await sftp.stat('/chardev')).type(), SftpFileType.Other);
  assert.equal((await sftp.stat('/huge')).size, '18446744073709551615');
});

test('metadata setters change the visible fields only', async () => {
  const m = await sftp.stat('/file');
  m.permissions = 0x4000 | 0o755;
  assert.equal(m.permissions, 0x4000 | 0o755);
  assert.equal(m.type(), SftpFileType.File, 'type reads the received permissions');
  m.permissions = null;
  assert.equal(m.permissions, null);
  assert.equal(m.type(), SftpFileType.File);
  m.uid = undefined;
  assert.equal(m.uid, null);
  m.uid = 4294967295;
  assert.equal(m.uid, 4294967295);
  m.user = 'alice';
  assert.equal(m.user, 'alice');
  m.user = null;
  assert.equal(m.user, null);
  m.size = '99';
  assert.equal(m.size, '99');
  assert.throws(() => (m.size = null), { code: 'StringExpected' });
  assert.throws(() => (m.gid = 'x'), { code: 'NumberExpected' });
  assert.equal(m.gid, 100, 'a refused value leaves the field');
  assert.throws(() => (m.group = 5), { code: 'StringExpected' });
  m.atime = 1;
  m.mtime = 2;
  assert.deepEqual([m.atime, m.mtime], [1, 2]);
});

test('directory entries', async () => {
  const entries = await sftp.readDir('/d');
  assert.deepEqual(entries.map((e) => [e.name, e.type]), [['link', SftpFileType.Symlink], ['file', SftpFileType.File]]);
  const [, file] = entries;
  const a = file.metadata();
  const b = file.metadata();
  assert.notEqual(a, b);
  assert.ok(a instanceof kelvane.SftpFileMetadata);
  a.uid = 1;
  assert.equal(b.uid, 1000);
  assert.equal(file.metadata().uid, 1000);
  assert.equal(a.size, '1234');

  file.name = 'renamed';
  assert.equal(file.name, 'renamed');
  file.type = SftpFileType.Directory;
  assert.equal(file.type, 0);
  for (const bad of [4, -1]) {
    assert.throws(() => (file.type = bad), {
      code: 'InvalidArg',
      message: `value \`${bad}\` does not match any variant of enum \`SftpFileType\``,
    });
  }
  assert.throws(() => (file.type = 'x'), (e) => e.code === 'NumberExpected' &&
    e.message.startsWith('Failed to convert napi value into enum `SftpFileType`. '));
  assert.equal(file.type, 0);
  assert.throws(() => (file.name = 3), { code: 'StringExpected' });
  assert.throws(() => kelvane.SftpDirEntry.prototype.metadata.call(a), /SftpDirEntry/);
  assert.throws(() => new kelvane.SftpFileMetadata(), /Class contains no `constructor`, can not new it!/);
});
