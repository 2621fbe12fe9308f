'use strict';
// connect against a real sshd (and raw TCP servers for what sshd will not do): the
// host-key check with every answer a callback can give, the transport's one use, the
// deadline over the start, the identification edge cases, the end of a session seen by
// the disconnect callback, and argument errors.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const peers = require('../support/peers');
const { runChild, cleanEnv } = require('../frame/support');
const { kelvane, connectWith, connectTo, loginTo, outcome, sshFingerprint, sleep, startRawServer, startRelay, keyPair,
  fixture } = require('./support');

const { SshTransport, SshClient } = kelvane;
const SUPPORT = JSON.stringify(path.join(__dirname, 'support.js'));

let sshd;
test.before(async () => {
  sshd = await peers.startSshd({ banner: 'kelvane banner\n' });
});
test.after(() => sshd.stop());

const socketTo = (peer) => SshTransport.newSocket(`${peer.host}:${peer.port}`);

test('connect resolves with an SshClient once the key exchange is done; the callback sees the host key', async () => {
  const { client, events } = await connectTo(sshd);
  assert.ok(client instanceof SshClient);
  assert.deepEqual(events.of('serverKey'), [[sshFingerprint(sshd.hostKeys.ed25519.path + '.pub')]]);
  await client.authenticateNone(sshd.user.name);
  assert.deepEqual(await events.waitFor('banner'), ['kelvane banner\n']);
  await client.disconnect();
  assert.deepEqual(await events.waitFor('disconnect'), [null]);
});

test('every answer of the host-key callback', async () => {
  const thrown = new Error('not this host');
  const rejection = new TypeError('rejected');
  const tagged = { tag: 'not an Error' };
  const cases = [
    ['promise of false', async () => false, (e) => assert.equal(`${e.code}: ${e.message}`, 'GenericFailure: UnknownKey')],
    ['async throw', async () => { throw thrown; }, (e) => assert.equal(e, thrown)],
    ['synchronous throw', () => { throw thrown; }, (e) => assert.equal(e, thrown)],
    ['rejection', () => Promise.reject(rejection), (e) => assert.equal(e, rejection)],
    // A thrown or rejected value that is not an Error comes back unchanged too.
    ['rejection with a number', () => Promise.reject(42), (e) => assert.equal(e, 42)],
    ['throw of a string', () => { throw 'boom'; }, (e) => assert.equal(e, 'boom')],
    ['rejection with an object', () => Promise.reject(tagged), (e) => assert.equal(e, tagged)],
    ['promise of a string', async () => 'true', (e) => assert.equal(e.code, 'BooleanExpected')],
    ['a plain boolean', () => true, (e) => assert.equal(e.code, 'FunctionExpected')],
    ['undefined', () => undefined, (e) => assert.equal(e.code, 'FunctionExpected')],
    ['a thenable', () => ({ then: (f) => { f(true); return { catch() {} }; } }), null],
  ];
  for (const [name, serverKey, check] of cases) {
    const { promise, events } = connectWith(await socketTo(sshd), { serverKey });
    let error = null;
    const client = await promise.catch((e) => { error = e; });
    if (!check) {
      assert.equal(error, null, name);
      assert.ok(client instanceof SshClient, name);
      await client.disconnect();
      continue;
    }
    assert.ok(error !== null, `${name}: resolved`);
    check(error);
    await sleep(100);
    assert.deepEqual(events.of('disconnect'), [], `${name}: no disconnect event for a failed start`);
  }
});

test('a transport serves one connection', async () => {
  const transport = await socketTo(sshd);
  const first = connectWith(transport);
  const second = connectWith(transport);
  const outcomes = await Promise.allSettled([first.promise, second.promise]);
  assert.equal(outcomes.filter((o) => o.status === 'fulfilled').length, 1);
  const loser = outcomes.find((o) => o.status === 'rejected').reason;
  assert.equal(`${loser.code}: ${loser.message}`, 'GenericFailure: Transport already used');
  assert.equal(await outcome(connectWith(transport).promise), 'GenericFailure: Transport already used');
  // The connection that got the stream is not disturbed.
  const client = outcomes.find((o) => o.status === 'fulfilled').value;
  assert.equal((await client.authenticatePassword(sshd.user.name, sshd.user.password)).success, true);
  await client.disconnect();
});

test('argument errors are thrown before any promise, and leave the transport unused', async () => {
  const transport = await socketTo(sshd);
  const f = () => {};
  const callbacks = [f, f, f, f, f, f, f, f, f, f];
  const call = (...a) => () => kelvane.connect(...a);
  const cases = [
    [call(), 'InvalidArg: failed to create napi ref'],
    [call(5), 'InvalidArg: failed to create napi ref'],
    [call({}, null, null, null, null, null, null, null, 0, ...callbacks), 'InvalidArg: Failed to recover `SshTransport` type from napi value'],
    [call(transport, 'aes128-ctr', null, null, null, null, null, null, 0, ...callbacks), 'InvalidArg: Given napi value is not an array'],
    [call(transport, null, null, null, [1], null, null, null, 0, ...callbacks),
      'InvalidArg: Array element with index `0` is Number: every element of the array must be a String'],
    [call(transport, null, null, null, null, null, '10', null, 0, ...callbacks),
      'NumberExpected: Failed to convert JavaScript String into u32: expected Number'],
    [call(transport, null, null, null, null, null, null, null, undefined, ...callbacks),
      'NumberExpected: Failed to convert JavaScript Undefined into u32: expected Number'],
  ];
  for (const [fn, expected] of cases) {
    assert.equal(await outcome(() => { fn(); }), expected);
  }
  // A callback that is not a function fails where it is converted.
  const notFunction = [f, f, f, f, 'no', f, f, f, f, f];
  assert.throws(() => kelvane.connect(transport, null, null, null, null, null, null, null, 0, ...notFunction),
    (e) => e instanceof Error && typeof e.code === 'string');
  const { promise } = connectWith(transport);
  const client = await promise;
  await client.disconnect();
});

test('caller lists that leave nothing in common fail the negotiation', async () => {
  const cases = [
    [{ ciphers: [] }, /^NoCommonAlgorithm \{ kind: Cipher/],
    [{ ciphers: ['AES128-CTR', 'blowfish-cbc'] }, /^NoCommonAlgorithm \{ kind: Cipher/],
    [{ kexAlgorithms: ['ext-info-c', 'kex-strict-c-v00@openssh.com'] }, /^NoCommonAlgorithm \{ kind: Kex/],
    [{ ciphers: ['aes128-ctr'], macs: ['hmac-md5'] }, /^NoCommonAlgorithm \{ kind: Mac/],
    [{ compressionAlgorithms: ['ZLIB'] }, /^NoCommonAlgorithm \{ kind: Compression/],
    [{ keyTypes: ['ssh-ed25519-cert-v01@openssh.com'] }, /^NoCommonAlgorithm \{ kind: HostKey/],
  ];
  for (const [options, expected] of cases) {
    const { promise, events } = connectWith(await socketTo(sshd), options);
    await assert.rejects(promise, (e) => e.code === 'GenericFailure' && expected.test(e.message), JSON.stringify(options));
    assert.deepEqual(events.of('serverKey'), []);
  }
});

test('the deadline covers the start only: silent server, zero, and a host-key answer that comes too late', async () => {
  const closed = [];
  const silent = await startRawServer((socket) => {
    socket.on('close', () => closed.push(Date.now()));
    socket.resume();
  });
  try {
    const started = Date.now();
    assert.equal(await outcome(connectWith(await socketTo(silent), { connectionTimeout: 1 }).promise),
      'GenericFailure: Connection timeout');
    assert.ok(Date.now() - started < 5000);
    // The abandoned start released the stream.
    for (let i = 0; i < 100 && closed.length === 0; i++) await sleep(20);
    assert.equal(closed.length, 1);
  } finally {
    await silent.stop();
  }

  assert.equal(await outcome(connectWith(await socketTo(sshd), { connectionTimeout: 0 }).promise),
    'GenericFailure: Connection timeout');

  const late = connectWith(await socketTo(sshd), { connectionTimeout: 1, serverKey: () => sleep(3000).then(() => true) });
  const started = Date.now();
  assert.equal(await outcome(late.promise), 'GenericFailure: Connection timeout');
  assert.ok(Date.now() - started < 2900, 'rejected at the deadline, not at the answer');

  // Authentication is not under the deadline.
  const { client } = await connectTo(sshd, { connectionTimeout: 1 });
  await sleep(1300);
  assert.equal((await client.authenticatePassword(sshd.user.name, sshd.user.password)).success, true);
  await client.disconnect();
});

test('a start abandoned while the host-key callback never answers ends: the process exits', async () => {
  const child = await runChild(`
    const { kelvane, connectWith } = require(${SUPPORT});
    (async () => {
      const t = await kelvane.SshTransport.newSocket(${JSON.stringify(`${sshd.host}:${sshd.port}`)});
      const { promise } = connectWith(t, { connectionTimeout: 1, serverKey: () => new Promise(() => {}) });
      await promise.catch((e) => console.log(e.message));
    })();`, { env: cleanEnv(), timeout: 20000 });
  assert.equal(child.code, 0, child.stderr);
  assert.equal(child.stdout.trim(), 'Connection timeout');
});

test('identification: twenty lines before the banner are skipped, a twenty-first fails', async () => {
  const lines = (n) => Array.from({ length: n }, (_, i) => `junk line ${i}\r\n`).join('');
  const twenty = await startRelay(sshd, lines(20));
  const twentyOne = await startRelay(sshd, lines(21));
  try {
    const { client } = await connectTo(twenty);
    await client.disconnect();
    const { promise, events } = connectWith(await socketTo(twentyOne));
    assert.equal(await outcome(promise), 'GenericFailure: Identification(TooManyLines)');
    assert.deepEqual(events.of('disconnect'), []);
  } finally {
    await twenty.stop();
    await twentyOne.stop();
  }
});

test('a server that closes after its identification line fails the start without a disconnect event', async () => {
  const server = await startRawServer((socket) => socket.end('SSH-2.0-OpenSSH_9.2 closing\r\n'));
  try {
    const { promise, events } = connectWith(await socketTo(server));
    assert.equal(await outcome(promise), 'GenericFailure: IO(Custom { kind: UnexpectedEof, error: "early eof" })');
    await sleep(100);
    assert.deepEqual(events.of('disconnect'), []);
  } finally {
    await server.stop();
  }
});

test('a DISCONNECT from the server after the start: the callback gets null, and the process can exit', async () => {
  const strict = await peers.startSshd({ config: ['MaxAuthTries 1'] });
  try {
    // sshd sends DISCONNECT ("Too many authentication failures") at the first refused key.
    const child = await runChild(`
      const { kelvane, connectTo, keyPair } = require(${SUPPORT});
      (async () => {
        const { client, events } = await connectTo(${JSON.stringify({ host: strict.host, port: strict.port })});
        const r = await client.authenticatePublickey(${JSON.stringify(strict.user.name)}, keyPair('ed25519.openssh'));
        console.log(JSON.stringify([r.success, r.remainingMethods, await events.waitFor('disconnect')]));
      })();`, { env: cleanEnv(), timeout: 20000 });
    assert.equal(child.code, 0, child.stderr);
    assert.equal(child.stdout.trim(), JSON.stringify([false, [], [null]]));
  } finally {
    await strict.stop();
  }
});

test('keepalive: a server that stops answering ends the session with KeepaliveTimeout, and the process can exit', async () => {
  // The server falls silent behind a relay: it runs on untouched, so nothing of it can be
  // missed or left behind. In a child, so that whatever the session leaves keeps the
  // child, not this file, alive; its channel, SFTP session and calls in flight all have
  // to let go.
  const user = { name: sshd.user.name, password: sshd.user.password };
  const child = await runChild(`
    const { loginTo, outcome, startRelay } = require(${SUPPORT});
    (async () => {
      const relay = await startRelay(${JSON.stringify({ host: sshd.host, port: sshd.port })});
      const { client, events } = await loginTo({ ...relay, user: ${JSON.stringify(user)} },
        { keepaliveInterval: 1, keepaliveCountMax: 2 });
      const channel = await (await client.channelOpenSession()).activate();
      await channel.requestExec('cat');
      // The server's last message answers a request made after this moment.
      const asked = Date.now();
      const sftp = await (await client.channelOpenSession()).activateSftp();
      relay.silence();
      const inFlight = [client.channelOpenSession(), sftp.stat('/')].map(outcome);
      const [error] = await events.waitFor('disconnect', () => true, 15000);
      console.log(JSON.stringify({
        error: \`\${error.code}: \${error.message}\`,
        after: Date.now() - asked,
        inFlight: await Promise.all(inFlight),
        next: await outcome(client.authenticateNone('x')),
      }));
    })();`, { env: cleanEnv(), timeout: 30000 });
  assert.equal(child.signal, null, `the process did not exit on its own: ${child.stdout}${child.stderr}`);
  assert.equal(child.code, 0, child.stderr);
  const { error, after, inFlight, next } = JSON.parse(child.stdout);
  assert.equal(error, 'GenericFailure: KeepaliveTimeout');
  // Two unanswered requests are allowed: the session ends at the third silent interval
  // (the exact count is the keepalive unit tests'; a loaded machine delays this side).
  assert.ok(after >= 2000, `ended ${after} ms after the last request the server answered`);
  assert.ok(inFlight.every((o) => o !== 'resolved'), `calls in flight: ${inFlight}`);
  assert.equal(next, 'GenericFailure: SendError');
});

test('the debug record names the transport', async () => {
  const child = await runChild(`
    const { kelvane, connectWith } = require(${SUPPORT});
    (async () => {
      const t = await kelvane.SshTransport.newSocket(${JSON.stringify(`${sshd.host}:${sshd.port}`)});
      const c = await connectWith(t).promise;
      await c.disconnect();
    })();`, { env: cleanEnv({ KELVANE_LOG: 'kelvane=debug' }) });
  assert.equal(child.code, 0, child.stderr);
  assert.match(child.stderr, /kelvane connecting to SshTransport\(Mutex \{ data: Some\(Socket\)/);
});
