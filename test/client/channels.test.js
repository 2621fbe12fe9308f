'use strict';
// Channel opening, remote forwarding and disconnect, and the channel events of connect:
// against sshd where it can produce the case (sessions, direct-tcpip to local TCP
// servers, tcpip-forward with connections to the forwarded port), and the npm package
// ssh2's server where only a scripted peer can (x11 and agent channels opened by the
// server, ports above 65535 seen by the server).

const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { once } = require('node:events');

const peers = require('../support/peers');
const { collectUntil } = require('../frame/support');
const { kelvane, connectTo, loginTo, outcome, sleep, startRawServer, startSsh2Server } = require('./support');

const { until } = require('../channel/support');

const { NewSshChannel } = kelvane;

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

const text = (bytes) => Buffer.from(bytes).toString();

test('session and direct-tcpip channels; the server traffic of an untaken channel reaches the callbacks', async () => {
  const talker = await startRawServer((socket) => socket.end('hello from the far side'));
  try {
    const { client, events } = await loginTo(sshd);
    const [a, b] = await Promise.all([client.channelOpenSession(), client.channelOpenSession()]);
    assert.ok(a instanceof NewSshChannel && b instanceof NewSshChannel && a !== b);
    assert.ok((await a.activate()) instanceof kelvane.SshChannel);

    const channel = await client.channelOpenDirectTcpip(talker.host, talker.port, '127.0.0.1', 5000);
    assert.ok(channel instanceof NewSshChannel);
    const [id] = await events.waitFor('eof');
    const data = events.of('data').filter(([i]) => i === id);
    assert.equal(data.map(([, bytes]) => text(bytes)).join(''), 'hello from the far side');
    assert.ok(data.every(([, bytes]) => bytes instanceof Uint8Array));
    assert.deepEqual(events.of('close'), []);
    await client.disconnect();
  } finally {
    await talker.stop();
  }
});

test('channel open failures', async () => {
  const closed = await startRawServer(() => {});
  await closed.stop();
  const noSessions = await peers.startSshd({ config: ['MaxSessions 0'] });
  try {
    const { client } = await loginTo(sshd);
    assert.equal(await outcome(client.channelOpenDirectTcpip('127.0.0.1', closed.port, '127.0.0.1', 1)),
      'GenericFailure: ChannelOpenFailure(ConnectFailed)');
    // The client stays usable.
    assert.ok((await client.channelOpenSession()) instanceof NewSshChannel);
    await client.disconnect();

    const refused = await loginTo(noSessions);
    assert.match(await outcome(refused.client.channelOpenSession()), /^GenericFailure: ChannelOpenFailure\(\w+\)$/);
    await refused.client.disconnect();
  } finally {
    await noSessions.stop();
  }
});

test('a channel opened before authentication ends the session with NotAuthenticated', async () => {
  const { client, events } = await connectTo(sshd);
  assert.equal(await outcome(client.channelOpenSession()), 'GenericFailure: Disconnect');
  const [error] = await events.waitFor('disconnect');
  assert.ok(error instanceof Error);
  assert.equal(`${error.code}: ${error.message}`, 'GenericFailure: NotAuthenticated');
  assert.equal(await outcome(client.authenticateNone('x')), 'GenericFailure: SendError');
});

test('remote forwarding: allocated port, connections as new channels, cancel', async () => {
  const { client, events } = await loginTo(sshd);
  const port = await client.tcpipForward('127.0.0.1', 0);
  assert.ok(Number.isInteger(port) && port > 0);

  const socket = net.connect(port, '127.0.0.1');
  await once(socket, 'connect');
  socket.write('ping');
  const [channel, connectedAddress, connectedPort, originatorAddress, originatorPort] = await events.waitFor('tcpip');
  assert.ok(channel instanceof NewSshChannel);
  assert.deepEqual([connectedAddress, connectedPort, originatorAddress, originatorPort],
    ['127.0.0.1', port, '127.0.0.1', socket.localPort]);
  // Data sent before anyone takes the channel is delivered all the same.
  const [id, bytes] = await events.waitFor('data');
  assert.equal(typeof id, 'number');
  assert.equal(text(bytes), 'ping');
  socket.destroy();

  assert.equal(await client.cancelTcpipForward('127.0.0.1', port), undefined);
  assert.equal(await outcome(client.cancelTcpipForward('127.0.0.1', port)), 'GenericFailure: RequestDenied');
  // A port asked for by number: the server's reply carries none.
  const fixed = await peers.freePort();
  assert.equal(await client.tcpipForward('127.0.0.1', fixed), 0);
  await client.cancelTcpipForward('127.0.0.1', fixed);

  const forbidding = await peers.startSshd({ config: ['AllowTcpForwarding no'] });
  try {
    const other = await loginTo(forbidding);
    assert.equal(await outcome(other.client.tcpipForward('127.0.0.1', 0)), 'GenericFailure: RequestDenied');
    await other.client.disconnect();
  } finally {
    await forbidding.stop();
  }
  await client.disconnect();
});

// Once the SshClient and every channel of its session are collected, the session ends
// (as a client disconnect, without a message to the server), and the server drops the
// remote forwards it had set up.
test('a collected SshClient ends its session and its remote forwards', async () => {
  const connects = (port) => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => (socket.destroy(), resolve(true)));
    socket.on('error', () => resolve(false));
  });
  // In a function of its own, so that nothing here keeps the client.
  const forwarded = async () => {
    const { client, events } = await loginTo(sshd);
    return { events, port: await client.tcpipForward('127.0.0.1', 0) };
  };
  const { events, port } = await forwarded();
  assert.ok(await collectUntil(() => events.of('disconnect').length > 0), 'the session ended');
  assert.deepEqual(events.of('disconnect'), [[null]]);
  let open = true;
  for (let i = 0; i < 50 && open; i++) {
    open = await connects(port);
    if (open) await sleep(100);
  }
  assert.equal(open, false, 'the forwarded port is closed');
});

test('disconnect resolves at once; afterwards every method rejects with SendError', async () => {
  const { client, events } = await loginTo(sshd);
  assert.equal(await client.disconnect(), undefined);
  assert.deepEqual(await events.waitFor('disconnect'), [null]);
  for (const call of [
    () => client.disconnect(),
    () => client.channelOpenSession(),
    () => client.channelOpenDirectTcpip('127.0.0.1', 1, '127.0.0.1', 1),
    () => client.tcpipForward('127.0.0.1', 0),
    () => client.cancelTcpipForward('127.0.0.1', 0),
  ]) {
    assert.equal(await outcome(call()), 'GenericFailure: SendError');
  }
  assert.throws(() => client.tcpipForward(1, 0), { code: 'StringExpected' });
  assert.throws(() => client.tcpipForward('127.0.0.1', '80'), { code: 'NumberExpected' });
  assert.throws(() => client.channelOpenDirectTcpip('h', 1, null, 1), { code: 'StringExpected' });
});

test('server-opened x11 and forwarded channels, their events, and ports carried as 32-bit numbers (ssh2)', async () => {
  const seen = { directPort: null, closes: 0, unasked: [] };
  const ssh2 = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => ctx.accept());
    client.on('tcpip', (accept, reject, info) => {
      seen.directPort = info.destPort;
      reject();
    });
    client.on('ready', () => {
      // Opened before anything asked for them: the client refuses them.
      client.x11('10.9.9.9', 6000, (err) => seen.unasked.push(`x11 ${err ? 'refused' : 'accepted'}`));
      client.forwardOut('0.0.0.0', 8022, '192.0.2.9', 1, (err) => seen.unasked.push(`tcpip ${err ? 'refused' : 'accepted'}`));
      client.on('session', (acceptSession) => {
        const session = acceptSession();
        session.on('x11', (accept) => {
          if (accept) accept();
          client.x11('10.1.2.3', 6010, (err, stream) => {
            if (err) return;
            stream.write('x11 bytes');
            stream.stderr.write('');
            stream.stderr.write('error bytes');
            stream.end();
            setTimeout(() => stream.close(), 50);
          });
        });
      });
      client.on('request', (accept, reject, name, info) => {
        if (name !== 'tcpip-forward') return reject && reject();
        if (accept) accept();
        client.forwardOut(info.bindAddr, info.bindPort, '192.0.2.7', 40000, (err, stream) => {
          if (err) return;
          stream.on('close', () => seen.closes++);
        });
      });
    });
  });
  try {
    const { client, events } = await connectTo(ssh2);
    await client.authenticateNone('anyone');
    await until(() => seen.unasked.length === 2, 'the unasked channels refused');
    assert.deepEqual(seen.unasked.sort(), ['tcpip refused', 'x11 refused']);
    assert.deepEqual(events.of('x11'), []);
    const session = await (await client.channelOpenSession()).activate();
    await session.requestX11Forwarding(false, 'MIT-MAGIC-COOKIE-1', '00', 0);
    {
      const [x11, address, port] = await events.waitFor('x11');
      assert.ok(x11 instanceof NewSshChannel);
      assert.deepEqual([address, port], ['10.1.2.3', 6010]);
      await client.tcpipForward('0.0.0.0', 8022);
      const [forwarded, ...where] = await events.waitFor('tcpip');
      assert.ok(forwarded instanceof NewSshChannel);
      assert.deepEqual(where, ['0.0.0.0', 8022, '192.0.2.7', 40000]);
    }
    // The x11 channel's traffic, each kind on its own callback, in order.
    const [id] = await events.waitFor('close');
    const traffic = events.log.filter((e) => ['data', 'extendedData', 'eof', 'close'].includes(e[0]) && e[1] === id)
      .map(([name, , ...rest]) => [name, ...rest.map((v) => (v instanceof Uint8Array ? text(v) : v))]);
    const extended = traffic.filter((t) => t[0] === 'extendedData');
    assert.ok(extended.every(([, code]) => code === 1));
    assert.deepEqual(traffic.filter((t) => t[0] !== 'extendedData'), [['data', 'x11 bytes'], ['eof'], ['close']]);
    assert.equal(extended.map(([, , bytes]) => bytes).join(''), 'error bytes');

    assert.match(await outcome(client.channelOpenDirectTcpip('example.org', 70000, '127.0.0.1', 1)),
      /^GenericFailure: ChannelOpenFailure\(/);
    assert.equal(seen.directPort, 70000);

    // An untaken channel whose object is collected is dropped: nothing goes to the server.
    events.log.length = 0;
    await collectUntil(() => false, 300);
    await sleep(200);
    assert.equal(seen.closes, 0);
    await client.disconnect();
  } finally {
    await ssh2.stop();
  }
});
