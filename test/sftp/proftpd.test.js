'use strict';
// ProFTPD's mod_sftp as a real peer. It answers with status codes of later SFTP versions
// (9 invalid handle, 11 file already exists): each must reach the caller at once, as a
// status carrying that number and the server's message, and the session goes on.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const peers = require('../support/peers');
const { connectTo } = require('../client/support');
const { assert, kelvane, outcome, scratchDir } = require('./support');

const { OPEN_READ, OPEN_WRITE, OPEN_CREATE } = kelvane;

let server;
test.before(async () => {
  server = await peers.startProftpd();
});
test.after(() => server.stop());

async function sftpOnProftpd() {
  const { client } = await connectTo(server);
  const key = kelvane.parseKey(fs.readFileSync(server.key.path, 'utf8'));
  assert.equal((await client.authenticatePublickey(server.user.name, key)).success, true, 'key login');
  return { client, sftp: await (await client.channelOpenSession()).activateSftp() };
}

// The rendering with the request id left out.
const failure = async (promise) => (await outcome(promise)).replace(/\bid: \d+/, 'id: N');
const status = (word, message) =>
  `GenericFailure: Status(Status { id: N, status_code: ${word}, error_message: "${message}", language_tag: "en-US" })`;

test('status codes above 8 come back at once with their number and message; the session goes on', async () => {
  const { client, sftp } = await sftpOnProftpd();
  try {
    const dir = scratchDir(server, 'proftpd');
    const file = path.join(dir, 'f');
    const f = await sftp.open(file, OPEN_READ | OPEN_WRITE | OPEN_CREATE);
    await f.writeAll(Buffer.from('hello'));
    await f.shutdown();
    await (await sftp.open(path.join(dir, 'g'), OPEN_WRITE | OPEN_CREATE)).shutdown();
    await sftp.createDir(path.join(dir, 'sub'));

    assert.equal(await failure(sftp.rename(path.join(dir, 'g'), file)), status('Unknown(11)', 'File already exists'));
    // A handle used after its close: code 9, of which a file reports the message.
    assert.equal(await failure(f.read(10)), 'GenericFailure: Custom { kind: Other, error: "Invalid handle" }');
    assert.equal(await failure(sftp.createDir(path.join(dir, 'sub'))), status('Failure', 'File already exists'));
    await sftp.removeFile(path.join(dir, 'g'));
    assert.equal(await failure(sftp.removeFile(path.join(dir, 'g'))), status('NoSuchFile', 'No such file'));

    assert.equal((await sftp.stat(file)).size, '5');
    assert.deepEqual((await sftp.readDir(dir)).map((e) => e.name).sort(), ['f', 'sub']);
  } finally {
    await client.disconnect();
  }
});
