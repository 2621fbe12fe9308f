'use strict';
// NewSshChannel.activate and the SshChannel methods against sshd: the take-once rule,
// exec with its output and error output at the connect callbacks, end of file before
// close, a pseudo-terminal shell whose size the server sees change, data arriving whole,
// an idle channel drained while the server floods it, calls after the connection ended,
// and the argument errors.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');

const peers = require('../support/peers');
const { kelvane, connectTo, loginTo, outcome, startSsh2Server } = require('../client/support');
const { bytesOf, textOf, until, outputMatching } = require('./support');

const { NewSshChannel, SshChannel, SshTransport } = kelvane;

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

test('activate takes the channel once; newSshChannel after it finds it consumed', async () => {
  const { client } = await loginTo(sshd);
  const opened = await client.channelOpenSession();
  // Two at once (extra arguments are ignored): one channel, one refusal.
  const results = await Promise.allSettled([opened.activate('ignored', 1), opened.activate()]);
  const channels = results.filter((r) => r.status === 'fulfilled').map((r) => r.value);
  const refusals = results.filter((r) => r.status === 'rejected').map((r) => `${r.reason.code}: ${r.reason.message}`);
  assert.equal(channels.length, 1);
  assert.ok(channels[0] instanceof SshChannel);
  assert.deepEqual(refusals, ['GenericFailure: Channel is already consumed']);
  assert.equal(await outcome(opened.activate()), 'GenericFailure: Channel is already consumed');
  assert.equal(await outcome(SshTransport.newSshChannel(opened)), 'GenericFailure: Channel is already consumed');

  // A channel taken by newSshChannel cannot be activated either.
  const other = await client.channelOpenSession();
  assert.ok((await SshTransport.newSshChannel(other)) instanceof SshTransport);
  assert.equal(await outcome(other.activate()), 'GenericFailure: Channel is already consumed');
  await client.disconnect();
});

test('exec: output at the data callback, error output at extended data (code 1), then eof and close', async () => {
  const { client, events } = await loginTo(sshd);
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  assert.equal(typeof id, 'number');
  assert.equal(await channel.requestExec('echo out; echo err >&2; exit 3'), undefined);
  await events.waitFor('close', ([i]) => i === id);
  assert.equal(textOf(events, id), 'out\n');
  const extended = events.of('extendedData').filter(([i]) => i === id);
  assert.ok(extended.length > 0 && extended.every(([, code]) => code === 1));
  assert.equal(textOf(events, id, 'extendedData'), 'err\n');
  // End of file first, each event at its own callback only.
  const order = events.log.filter((e) => (e[0] === 'eof' || e[0] === 'close') && e[1] === id).map((e) => e[0]);
  assert.deepEqual(order, ['eof', 'close']);
  // The channel lives on after the server closed it; id still answers.
  assert.equal(await channel.id(), id);
  await client.disconnect();
});

test('an argument too large for one packet fails its own call, sends nothing, and the session goes on', async () => {
  const { client, events } = await loginTo(sshd);
  const huge = 'x'.repeat(16 << 20);
  const tooLarge = /^GenericFailure: MessageTooLarge \{ size: \d+, limit: 262144 \}$/;
  assert.match(await outcome(client.tcpipForward(huge, 0)), tooLarge);
  assert.match(await outcome(client.channelOpenDirectTcpip(huge, 22, '127.0.0.1', 1)), tooLarge);
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  assert.match(await outcome(channel.requestExec(huge)), tooLarge);
  await channel.requestExec('echo still here');
  await events.waitFor('close', ([i]) => i === id);
  assert.equal(textOf(events, id), 'still here\n');
  assert.deepEqual(events.of('disconnect'), []);
  await client.disconnect();
});

test('pty, shell and window-change: the shell sees the sizes', async () => {
  const { client, events } = await loginTo(sshd);
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  await channel.requestPty('xterm', 80, 24, 0, 0);
  await channel.requestShell();
  await channel.data(Buffer.from('stty size; echo "TERM=$TERM"\n'));
  await outputMatching(events, id, /24 80\r?\n[^]*TERM=xterm\r?\n/);
  await channel.windowChange(100, 40, 0, 0);
  await channel.data(new TextEncoder().encode('stty size\n'));
  await outputMatching(events, id, /40 100\r?\n/);
  await channel.data(Buffer.from('exit\n'));
  await events.waitFor('close', ([i]) => i === id);
  await client.disconnect();
});

test('data: 20000 bytes arrive whole, an empty array sends nothing, unawaited calls run one at a time', async () => {
  const { client, events } = await loginTo(sshd);
  const payload = crypto.randomBytes(20000);

  const echo = await (await client.channelOpenSession()).activate();
  const echoId = await echo.id();
  await echo.requestExec('cat');
  assert.equal(await echo.data(new Uint8Array(0)), undefined);
  await echo.data(payload);
  await echo.eof();
  await events.waitFor('close', ([i]) => i === echoId);
  assert.ok(bytesOf(events, echoId).equals(payload));

  // Not awaited one by one: they still run one at a time; only the order of starting
  // them is not promised, so the byte count is what is checked.
  const count = await (await client.channelOpenSession()).activate();
  const countId = await count.id();
  await count.requestExec('wc -c');
  await Promise.all([count.data(new Uint8Array(0)), count.data(payload.subarray(0, 7000)), count.data(payload.subarray(7000))]);
  await count.eof();
  await events.waitFor('close', ([i]) => i === countId);
  assert.equal(textOf(events, countId).trim(), '20000');
  await client.disconnect();
});

// sshd's reads do not show message boundaries; ssh2's server gives one data event per
// message. Its packet size (32768) and window are larger than the messages we send.
test('data goes out in messages of at most 8192 bytes, in order, with the bytes the caller had at the call', async () => {
  const chunks = [];
  let ended;
  const allEnded = new Promise((r) => { ended = r; });
  const ssh2 = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => ctx.accept());
    client.on('session', (acceptSession) => {
      acceptSession().on('exec', (accept) => {
        const stream = accept();
        stream.on('data', (chunk) => chunks.push(Buffer.from(chunk)));
        stream.on('end', () => ended());
      });
    });
  });
  try {
    const { client } = await connectTo(ssh2);
    await client.authenticateNone('anyone');
    const channel = await (await client.channelOpenSession()).activate();
    await channel.requestExec('sink');
    const payload = crypto.randomBytes(100000);
    const sent = Buffer.from(payload);
    const writes = [channel.data(payload.subarray(0, 5000)), channel.data(payload.subarray(5000))];
    payload.fill(0); // after the calls: the bytes they took are already theirs
    await Promise.all(writes);
    await channel.eof();
    await allEnded;
    const sizes = chunks.map((c) => c.length);
    assert.ok(sizes.every((n) => n <= 8192), `message sizes ${sizes}`);
    assert.deepEqual(sizes.slice(0, 3), [5000, 8192, 8192]);
    assert.ok(Buffer.concat(chunks).equals(sent));
    await client.disconnect();
  } finally {
    await ssh2.stop();
  }
});

test('an idle activated channel is drained: thousands of messages keep the connection running', async () => {
  const { client, events } = await loginTo(sshd);
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  const total = 70 * 1000 * 1000;
  await channel.requestExec(`head -c ${total} /dev/zero`);
  await events.waitFor('close', ([i]) => i === id, 60000);
  const messages = events.of('data').filter(([i]) => i === id);
  assert.ok(messages.length >= 1000, `${messages.length} data messages`);
  assert.equal(messages.reduce((n, [, bytes]) => n + bytes.length, 0), total);
  // The connection still works.
  const next = await (await client.channelOpenSession()).activate();
  const nextId = await next.id();
  await next.requestExec('echo still here');
  assert.equal(await outputMatching(events, nextId, /still here\n/), 'still here\n');
  await client.disconnect();
});

test('after the connection ended: activate and id resolve, requests reject with SendError, data with its own text', async () => {
  const { client, events } = await loginTo(sshd);
  const opened = await client.channelOpenSession();
  const early = await (await client.channelOpenSession()).activate();
  await client.disconnect();
  await events.waitFor('disconnect');

  const channel = await opened.activate();
  assert.ok(channel instanceof SshChannel);
  for (const c of [channel, early]) {
    assert.equal(typeof (await c.id()), 'number');
    const send = 'GenericFailure: SendError';
    assert.equal(await outcome(c.requestPty('xterm', 80, 24, 0, 0)), send);
    assert.equal(await outcome(c.requestShell()), send);
    assert.equal(await outcome(c.requestExec('true')), send);
    assert.equal(await outcome(c.requestX11Forwarding(false, 'MIT-MAGIC-COOKIE-1', 'aa', 0)), send);
    assert.equal(await outcome(c.requestAgentForwarding()), send);
    assert.equal(await outcome(c.windowChange(1, 2, 3, 4)), send);
    assert.equal(await outcome(c.eof()), send);
    assert.equal(await outcome(c.close()), send);
    assert.equal(await outcome(c.data(Buffer.from('x'))), 'GenericFailure: Failed to send data to channel');
    assert.equal(await outcome(c.data(new Uint8Array(0))), 'resolved');
    assert.equal(await c.id(), await c.id());
  }
});

test('close sends CLOSE: the server answers with its own, and the object stays usable', async () => {
  const { client, events } = await loginTo(sshd);
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  await channel.requestExec('cat');
  assert.equal(await channel.close(), undefined);
  await events.waitFor('close', ([i]) => i === id);
  // Later calls still run: requests resolve while the session takes messages.
  assert.equal(await channel.requestShell(), undefined);
  assert.equal(await outcome(channel.data(Buffer.from('x'))), 'GenericFailure: Failed to send data to channel');
  await client.disconnect();
});

test('argument and receiver errors are thrown before any promise exists', async () => {
  const { client } = await loginTo(sshd);
  const channel = await (await client.channelOpenSession()).activate();
  const thrown = (fn) => {
    try {
      const p = fn();
      return `returned ${p}`;
    } catch (e) {
      return `${e.code}: ${e.message}`;
    }
  };
  assert.match(thrown(() => channel.requestExec()), /^StringExpected: /);
  assert.match(thrown(() => channel.requestPty('xterm', 80, '24', 0, 0)), /^NumberExpected: /);
  assert.match(thrown(() => channel.requestX11Forwarding(1, 'a', 'b', 0)), /^BooleanExpected: /);
  assert.match(thrown(() => channel.windowChange(1, 2, 3)), /^NumberExpected: /);
  assert.match(thrown(() => channel.data('text')), /^InvalidArg: /);
  assert.match(thrown(() => channel.data(new Int16Array(4))), /^InvalidArg: /);
  assert.equal(thrown(() => SshChannel.prototype.id.call({})),
    'InvalidArg: Failed to unwrap exclusive reference of `SshChannel` type from napi value');
  assert.equal(thrown(() => NewSshChannel.prototype.activate.call(channel)),
    'InvalidArg: Failed to unwrap exclusive reference of `NewSshChannel` type from napi value');
  assert.equal(thrown(() => SshTransport.newSshChannel(channel)),
    'InvalidArg: Failed to recover `NewSshChannel` type from napi value');
  assert.throws(() => new SshChannel(), { message: 'Class contains no `constructor`, can not new it!' });
  // The channel was not disturbed.
  assert.equal(typeof (await channel.id()), 'number');
  await client.disconnect();
});

test('a busy JavaScript thread still sees all of the data before end of file and close', async () => {
  // Thousands of data events pile up while this thread is busy; end of file and close
  // must not overtake them.
  let bytes = 0;
  const at = {};
  const noop = () => {};
  const transport = await SshTransport.newSocket(`${sshd.host}:${sshd.port}`);
  let closed;
  const done = new Promise((resolve) => (closed = resolve));
  const client = await kelvane.connect(transport, null, null, null, null, null, null, null, 0, async () => true,
    (err, id, data) => (bytes += data.length), noop, () => (at.eof = bytes), () => {
      at.close = bytes;
      closed();
    }, noop, noop, noop, noop, noop);
  await client.authenticatePassword(sshd.user.name, sshd.user.password);
  const channel = await (await client.channelOpenSession()).activate();
  const size = 64 * 1024 * 1024;
  await channel.requestExec(`head -c ${size} /dev/zero`);
  const until = Date.now() + 2000;
  while (Date.now() < until); // busy
  await done;
  assert.deepEqual(at, { eof: size, close: size });
  await client.disconnect();
});

test('a download that keeps a slow JavaScript thread busy still lets the event loop turn', async () => {
  // Data freed by JavaScript (and immediates, timers, I/O) wait for the event loop: it
  // must turn while the download goes on, not only after it.
  let bytes = 0;
  let immediateAt = null;
  const noop = () => {};
  const transport = await SshTransport.newSocket(`${sshd.host}:${sshd.port}`);
  let closed;
  const done = new Promise((resolve) => (closed = resolve));
  const client = await kelvane.connect(transport, null, null, null, null, null, null, null, 0, async () => true,
    (err, id, data) => {
      if (bytes === 0) setImmediate(() => (immediateAt = bytes));
      bytes += data.length;
      const until = performance.now() + 0.2;
      while (performance.now() < until); // a slow consumer
    }, noop, noop, () => closed(), noop, noop, noop, noop, noop);
  await client.authenticatePassword(sshd.user.name, sshd.user.password);
  const channel = await (await client.channelOpenSession()).activate();
  const size = 64 * 1024 * 1024;
  await channel.requestExec(`head -c ${size} /dev/zero`);
  await done;
  assert.equal(bytes, size);
  assert.ok(immediateAt !== null && immediateAt < size / 2, `the immediate ran after ${immediateAt} of ${size} bytes`);
  await client.disconnect();
});
