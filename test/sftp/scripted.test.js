'use strict';
// The protocol cases a real sshd cannot produce, against a scripted SFTP server: the
// version exchange and the limits query, limits lowering the read size, the fsync
// extension's data, the handle limits, NAME reply order, the reply rules, write chunking.

const test = require('node:test');

const {
  assert, kelvane, outcome, sftpOnScript, startSftpScript, reply, Fields, FXP, packet, u32, str, attrs,
} = require('./support');
const { connectTo } = require('../client/support');

const { OPEN_READ, OPEN_WRITE, OPEN_CREATE } = kelvane;

// A scripted server and a session on it, for one test: fn({ script, sftp, client }).
async function withScript(options, fn) {
  const script = await startSftpScript(options);
  try {
    const { client, sftp } = await sftpOnScript(script);
    try {
      await fn({ script, sftp, client });
    } finally {
      await client.disconnect();
    }
  } finally {
    await script.stop();
  }
}

function readRequest(req) {
  const f = new Fields(req.body);
  f.bytes();
  return { offset: f.u64(), length: f.u32() };
}

test('without the limits extension only INIT is sent, and READs ask for 262131 bytes', () =>
  withScript({ extensions: [['limits@openssh.com', '2'], ['fsync@openssh.com', '2']], files: { '/f': 'hello' } },
    async ({ script, sftp }) => {
      assert.deepEqual(script.requests.map((r) => r.type), [FXP.INIT]);
      assert.deepEqual([...script.requests[0].packet], [0, 0, 0, 5, 1, 0, 0, 0, 3]);
      const f = await sftp.open('/f', OPEN_READ | OPEN_WRITE);
      assert.equal(script.of(FXP.OPEN)[0].id, 1, 'the first request id');
      assert.equal(Buffer.from(await f.read(100)).toString(), 'hello');
      assert.deepEqual(readRequest(script.of(FXP.READ)[0]), { offset: 0, length: 262131 });
      // fsync announced with "2": flush sends nothing.
      const sent = script.requests.length;
      await f.flush();
      assert.equal(script.requests.length, sent);
    }));

for (const [maxPacket, readLength] of [[65536, 65523], [1048576, 262131], [0, 262131]]) {
  test(`a limits reply with maximum packet length ${maxPacket}: READs of ${readLength} bytes`, () =>
    withScript({ extensions: [['limits@openssh.com', '1']], limits: [maxPacket, 0, 0, 0], files: { '/f': 'x' } },
      async ({ script, sftp }) => {
        const query = script.of(FXP.EXTENDED)[0];
        assert.equal(query.id, 1);
        assert.equal(new Fields(query.body).text(), 'limits@openssh.com');
        assert.equal(query.body.length, 4 + 'limits@openssh.com'.length, 'no request data');
        const f = await sftp.open('/f', OPEN_READ);
        await f.read(10);
        assert.deepEqual(readRequest(script.of(FXP.READ)[0]), { offset: 0, length: readLength });
      }));
}

test('fsync announced with "1": flush sends fsync@openssh.com with the handle', () =>
  withScript({ extensions: [['fsync@openssh.com', '1']], files: { '/f': '' } }, async ({ script, sftp }) => {
    const f = await sftp.open('/f', OPEN_WRITE);
    await f.flush();
    const fsync = new Fields(script.of(FXP.EXTENDED)[0].body);
    assert.equal(fsync.text(), 'fsync@openssh.com');
    assert.equal(fsync.text(), 'H000');
    await f.shutdown();
    assert.equal(script.of(FXP.EXTENDED).length, 1, 'shutdown sends no fsync');
  }));

test('handle limits: "Handle limit reached" for readDir, "handle limit reached" for open', () =>
  withScript({ extensions: [['limits@openssh.com', '1']], limits: [0, 0, 0, 1], files: { '/f': 'x' } },
    async ({ script, sftp }) => {
      const f = await sftp.open('/f', OPEN_READ);
      const sent = script.requests.length;
      assert.equal(await outcome(sftp.readDir('/')), 'GenericFailure: Limited("Handle limit reached")');
      assert.equal(await outcome(sftp.open('/f', OPEN_READ)), 'GenericFailure: Limited("handle limit reached")');
      assert.equal(script.requests.length, sent, 'nothing sent');
      await f.shutdown();
      assert.deepEqual(await sftp.readDir('/'), []);
      await (await sftp.open('/f', OPEN_READ)).shutdown();
    }));

test('each NAME reply goes in front of the entries before it', () => {
  let readdirs = 0;
  return withScript({
    hook(req) {
      if (req.type !== FXP.READDIR) return undefined;
      switch (readdirs++) {
        case 0: return [reply.name(req.id, [['a', {}], ['b', {}]])];
        case 1: return [reply.name(req.id, [['c', {}]])];
        default: return [reply.status(req.id, 1, 'eof')];
      }
    },
  }, async ({ script, sftp }) => {
    assert.deepEqual((await sftp.readDir('/d')).map((e) => e.name), ['c', 'a', 'b']);
    assert.deepEqual(script.requests.map((r) => r.type).slice(1),
      [FXP.OPENDIR, FXP.READDIR, FXP.READDIR, FXP.READDIR, FXP.CLOSE]);
  });
});

// A server may send a whole directory in one NAME reply. One over the reader's 64 MiB cap
// fails its readDir as soon as its head is in, and the directory handle is closed: with
// a handle limit of one, the next readDir works.
test('large NAME replies: 20,000 entries in 1.6 MB are taken; one over 64 MiB fails at once', () => {
  const many = Array.from({ length: 20000 }, (_, i) => [`entry-with-a-longish-name-${i}`, { size: i }]);
  const listed = new Set();
  return withScript({
    extensions: [['limits@openssh.com', '1']],
    limits: [0, 0, 0, 1],
    hook(req, { channel }) {
      if (req.type !== FXP.READDIR) return undefined;
      const handle = new Fields(req.body).text();
      if (listed.has(handle)) return [reply.status(req.id, 1, 'eof')];
      listed.add(handle);
      if (listed.size !== 2) return [reply.name(req.id, many)];
      // Only the head counts for the reader; the rest is filler, sent in pieces.
      const length = 64 * 1024 * 1024 + 1;
      const head = Buffer.alloc(9);
      head.writeUInt32BE(length, 0);
      head[4] = FXP.NAME;
      head.writeUInt32BE(req.id, 5);
      channel.write(head);
      const piece = Buffer.alloc(1024 * 1024, 0x61);
      for (let left = length - 5; left > 0; left -= piece.length) channel.write(piece.subarray(0, Math.min(left, piece.length)));
      return [];
    },
  }, async ({ script, sftp }) => {
    assert.ok(reply.name(1, many).length > 1500000);
    const entries = await sftp.readDir('/big');
    assert.equal(entries.length, 20000);
    assert.equal(entries[19999].name, 'entry-with-a-longish-name-19999');
    assert.equal(entries[19999].metadata().size, '19999');

    assert.equal(await outcome(sftp.readDir('/huge')),
      'GenericFailure: Limited("reply of 67108865 bytes exceeds the limit of 67108864")');
    assert.equal(script.requests.at(-1).type, FXP.CLOSE);
    assert.equal((await sftp.readDir('/after')).length, 20000);
  });
});

// A DATA reply longer than the READ asked for answers something else: that read fails and
// none of its bytes are delivered; the next read asks again from the same offset.
test('a DATA reply longer than the READ asked for fails the read and delivers nothing', () => {
  let first = true;
  return withScript({
    extensions: [['limits@openssh.com', '1']],
    limits: [0, 100, 0, 0],
    files: { '/f': Buffer.alloc(300, 0x41) },
    hook(req) {
      if (req.type !== FXP.READ || !first) return undefined;
      first = false;
      return [reply.data(req.id, Buffer.alloc(101, 0x42))];
    },
  }, async ({ script, sftp }) => {
    const f = await sftp.open('/f', OPEN_READ);
    assert.equal(await outcome(f.read(1000)),
      'GenericFailure: Custom { kind: InvalidData, error: "server sent more data than the read asked for" }');
    assert.deepEqual(Buffer.from(await f.read(1000)), Buffer.alloc(100, 0x41));
    assert.deepEqual(script.of(FXP.READ).slice(0, 2).map(readRequest), [{ offset: 0, length: 100 }, { offset: 0, length: 100 }]);
  });
});

test('reply rules: a STATUS OK to STAT, an empty NAME to READLINK, a HANDLE to REMOVE', () =>
  withScript({
    hook(req) {
      if (req.type === FXP.STAT) return [reply.status(req.id, 0, 'all fine', 'en')];
      if (req.type === FXP.READLINK) return [reply.name(req.id, [])];
      if (req.type === FXP.REMOVE) return [reply.handle(req.id, 'h')];
      return undefined;
    },
  }, async ({ sftp }) => {
    assert.equal(await outcome(sftp.stat('/x')),
      'GenericFailure: Status(Status { id: 1, status_code: Ok, error_message: "all fine", language_tag: "en" })');
    assert.equal(await outcome(sftp.readlink('/x')), 'GenericFailure: UnexpectedBehavior("no file")');
    assert.equal(await outcome(sftp.removeFile('/x')), 'GenericFailure: UnexpectedPacket');
  }));

// Replies the reader cannot take as they are: each fails the request it answers at once
// (a status code of a later version as a status carrying its number), and the session
// goes on.
test('replies that cannot be decoded fail their own request at once; the session goes on', () => {
  const answers = {
    '/code-11': (id) => reply.status(id, 11, 'File already exists', 'en-US'),
    '/bare-status': (id) => packet(FXP.STATUS, u32(id), u32(2)),
    '/unknown-type': (id) => packet(150, u32(id), str('x')),
    '/short-name': (id) => packet(FXP.NAME, u32(id), u32(3), str('a'), str('longname a'), attrs()),
    '/many-extensions': (id) => packet(FXP.ATTRS, u32(id), u32(0x80000000), u32(1000)),
  };
  return withScript({
    files: { '/f': 'content' },
    hook(req) {
      if (req.type === FXP.READ) return [reply.status(req.id, 9, 'Invalid handle')];
      if (req.type === FXP.READDIR) return [answers['/short-name'](req.id)];
      const answer = [FXP.REMOVE, FXP.STAT, FXP.READLINK].includes(req.type) && answers[new Fields(req.body).text()];
      return answer ? [answer(req.id)] : undefined;
    },
  }, async ({ script, sftp }) => {
    const bad = (text) => `GenericFailure: UnexpectedBehavior("Bad message: ${text}")`;
    const cases = [
      [() => sftp.removeFile('/code-11'), 'GenericFailure: Status(Status { id: 1, status_code: Unknown(11), '
        + 'error_message: "File already exists", language_tag: "en-US" })'],
      [() => sftp.removeFile('/bare-status'),
        'GenericFailure: Status(Status { id: 2, status_code: NoSuchFile, error_message: "", language_tag: "" })'],
      [() => sftp.stat('/unknown-type'), bad('unknown reply type 150')],
      [() => sftp.readlink('/short-name'), bad('SSH_FXP_NAME reply: announces 3 entries but holds 1')],
      [() => sftp.stat('/many-extensions'),
        bad('SSH_FXP_ATTRS reply: attributes announce 1000 extended attributes in 0 bytes')],
      [() => sftp.readDir('/d'), bad('SSH_FXP_NAME reply: announces 3 entries but holds 1')],
      [async () => (await sftp.open('/f', OPEN_READ)).read(10), 'GenericFailure: Custom { kind: Other, error: "Invalid handle" }'],
    ];
    for (const [call, expected] of cases) assert.equal(await outcome(call), expected);
    // The listing's handle was given back.
    const listing = script.requests.map((r) => r.type).filter((t) => [FXP.OPENDIR, FXP.READDIR, FXP.CLOSE].includes(t));
    assert.deepEqual(listing.slice(0, 3), [FXP.OPENDIR, FXP.READDIR, FXP.CLOSE]);
    assert.equal((await sftp.stat('/f')).size, '7');
  });
});

// Which request such a reply answers is unknown: rather than leave that one to its
// deadline, the session ends, and every request fails at once.
test('a reply too short to carry a request id ends the session with a clear error', () =>
  withScript({
    hook: (req) => (req.type === FXP.STAT ? [Buffer.from([0, 0, 0, 3, FXP.STATUS, 0, 0])] : undefined),
  }, async ({ sftp }) => {
    const f = await sftp.open('/f', OPEN_WRITE | OPEN_CREATE);
    assert.equal(await outcome(sftp.stat('/x')),
      'GenericFailure: UnexpectedBehavior("Bad message: a reply of 3 bytes carries no request id")');
    assert.equal(await outcome(sftp.stat('/y')), 'GenericFailure: UnexpectedBehavior("session closed")');
    assert.equal(await outcome(f.read(1)),
      'GenericFailure: Custom { kind: Other, error: UnexpectedBehavior("session closed") }');
  }));

test('writeAll of 100000 bytes with a 4-byte handle: WRITEs of 32739, 32739, 32739 and 1783 bytes', () =>
  withScript({}, async ({ script, sftp }) => {
    const f = await sftp.open('/new', OPEN_WRITE | OPEN_CREATE);
    const content = Buffer.alloc(100000, 0x5a);
    await f.writeAll(content);
    await f.flush();
    const writes = script.of(FXP.WRITE).map((r) => {
      const fields = new Fields(r.body);
      fields.bytes();
      return [fields.u64(), fields.bytes().length];
    });
    assert.deepEqual(writes, [[0, 32739], [32739, 32739], [65478, 32739], [98217, 1783]]);
    assert.ok(script.files.get('/new').equals(content));
  }));

test('activation failures: INIT answered by STATUS or a VERSION cut short, a short limits reply, a channel closed early', async () => {
  const cases = [
    [{ hook: (req) => (req.type === FXP.INIT ? [reply.status(0, 0)] : undefined) }, 'GenericFailure: UnexpectedPacket'],
    [{ extensions: [['limits@openssh.com', '1']],
      hook: (req) => (req.type === FXP.EXTENDED ? [reply.extended(req.id, Buffer.alloc(20))] : undefined) },
    'GenericFailure: UnexpectedBehavior("Bad message: only 4 bytes remaining, but 8 requested")'],
    [{ extensions: [['limits@openssh.com', '1']],
      hook: (req) => (req.type === FXP.EXTENDED ? [reply.status(req.id, 8, 'no', 'en')] : undefined) },
    'GenericFailure: Status(Status { id: 1, status_code: OpUnsupported, error_message: "no", language_tag: "en" })'],
    [{ hook: (req) => (req.type === FXP.INIT ? [packet(FXP.VERSION, Buffer.from([0, 3]))] : undefined) },
      'GenericFailure: UnexpectedBehavior("Bad message: SSH_FXP_VERSION reply: only 2 bytes remaining, but 4 requested")'],
    [{ hook: (req, { channel }) => (req.type === FXP.INIT ? (channel.close(), []) : undefined) },
      'GenericFailure: UnexpectedBehavior("sender dropped")'],
  ];
  for (const [options, expected] of cases) {
    const script = await startSftpScript(options);
    try {
      const { client } = await connectTo(script);
      await client.authenticateNone('anyone');
      const channel = await client.channelOpenSession();
      assert.equal(await outcome(channel.activateSftp()), expected);
      await client.disconnect();
    } finally {
      await script.stop();
    }
  }
});

test('calls on one SftpChannel run one at a time: the second STAT goes out after the first result', () => {
  const log = [];
  return withScript({
    hook(req, { channel }) {
      if (req.type !== FXP.STAT) return undefined;
      log.push(`request ${req.id}`);
      setTimeout(() => {
        log.push(`reply ${req.id}`);
        channel.write(reply.attrs(req.id, { size: req.id }));
      }, 100);
      return [];
    },
  }, async ({ sftp }) => {
    // Which call reaches the lock first is open; the second waits for the first's result.
    const sizes = (await Promise.all([sftp.stat('/a'), sftp.stat('/b')])).map((m) => m.size);
    assert.deepEqual([...sizes].sort(), ['1', '2']);
    assert.deepEqual(log, ['request 1', 'reply 1', 'request 2', 'reply 2']);
  });
});
