'use strict';
// disconnect while another call waits on a peer that never answers (scripted ssh2
// servers and agents): disconnect ends the session at once, the waiting call settles as
// it does when a session ends, and the calls queued behind it fail with SendError. A
// wait on an agent also ends when the server drops the connection.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const peers = require('../support/peers');
const { kelvane, connectTo, outcome, fixture, startRelay, startSsh2Server } = require('./support');
const { fakeAgent } = require('../agent/support');
const { until } = require('../channel/support');

const { AgentConnection, AgentConnectionKind } = kelvane;

// A promise that rejects if `promise` has not settled within `ms`.
function settlesWithin(promise, what, ms = 5000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} still pending after ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// One request the server saw and left unanswered, by kind; `closed` counts the
// connections that ended.
function silentServer() {
  const seen = { closed: 0, waiting: new Set(), wake: () => {} };
  const saw = (what) => {
    seen.waiting.add(what);
    seen.wake();
  };
  const start = () => startSsh2Server((client) => {
    client.on('close', () => { seen.closed += 1; });
    client.on('authentication', (ctx) => {
      if (ctx.method === 'password' && ctx.password === 'never') return saw('password');
      if (ctx.method === 'keyboard-interactive') {
        if (ctx.username === 'never') return saw('keyboard-interactive');
        return ctx.prompt([{ prompt: 'Code? ', echo: false }], () => ctx.accept());
      }
      if (ctx.method === 'password') return ctx.accept();
      ctx.reject(['password', 'keyboard-interactive', 'publickey']);
    });
    client.on('session', () => saw('session'));
    client.on('tcpip', () => saw('direct-tcpip'));
    client.on('request', () => saw('tcpip-forward'));
  });
  seen.reached = (what) => until(() => seen.waiting.has(what), `the server to see ${what}`);
  return { seen, start };
}

let server;
let seen;
test.before(async () => {
  const silent = silentServer();
  seen = silent.seen;
  server = await silent.start();
});
test.after(() => server.stop());

const login = async () => {
  const session = await connectTo(server);
  assert.equal((await session.client.authenticatePassword('someone', 'right')).success, true);
  return session;
};

// disconnect with `waiting` unanswered and one more call queued behind it.
async function disconnectWhileWaiting(client, events, waiting, reached) {
  const closedBefore = seen.closed;
  await reached;
  const queued = outcome(client.authenticateNone('behind'));
  assert.equal(await settlesWithin(client.disconnect(), 'disconnect'), undefined);
  const [waitingOutcome, queuedOutcome] = await settlesWithin(Promise.all([waiting, queued]), 'the waiting calls');
  assert.deepEqual(await events.waitFor('disconnect'), [null]);
  await until(() => seen.closed > closedBefore, 'the server to see the connection end');
  assert.equal(await outcome(client.disconnect()), 'GenericFailure: SendError');
  return { waitingOutcome, queuedOutcome };
}

const resultOf = (r) => ({ success: r.success, partialSuccess: r.partialSuccess, remainingMethods: r.remainingMethods });

test('disconnect ends the session at once while a request waits for the server', async () => {
  const cases = [
    ['password', false, (c) => c.authenticatePassword('someone', 'never').then(resultOf),
      { success: false, partialSuccess: false, remainingMethods: [] }],
    ['keyboard-interactive', false, (c) => outcome(c.startKeyboardInteractiveAuthentication('never')),
      'GenericFailure: RecvError'],
    ['session', true, (c) => outcome(c.channelOpenSession()), 'GenericFailure: Disconnect'],
    ['direct-tcpip', true, (c) => outcome(c.channelOpenDirectTcpip('127.0.0.1', 22, '127.0.0.1', 5000)),
      'GenericFailure: Disconnect'],
    ['tcpip-forward', true, (c) => outcome(c.tcpipForward('127.0.0.1', 0)), 'GenericFailure: Disconnect'],
  ];
  for (const [what, loggedIn, call, expected] of cases) {
    const { client, events } = loggedIn ? await login() : await connectTo(server);
    const { waitingOutcome, queuedOutcome } =
      await disconnectWhileWaiting(client, events, call(client), seen.reached(what));
    assert.deepEqual(waitingOutcome, expected, what);
    assert.equal(queuedOutcome, 'GenericFailure: SendError', what);
  }
});

test('disconnect while the answers to an information request are due ends the session', async () => {
  const { client, events } = await connectTo(server);
  const state = await client.startKeyboardInteractiveAuthentication('someone');
  assert.equal(state.state, 'infoRequest');
  const closedBefore = seen.closed;
  assert.equal(await settlesWithin(client.disconnect(), 'disconnect'), undefined);
  assert.deepEqual(await events.waitFor('disconnect'), [null]);
  await until(() => seen.closed > closedBefore, 'the server to see the connection end');
  assert.equal(await outcome(client.respondToKeyboardInteractiveAuthentication(['123'])), 'GenericFailure: SendError');
});

// An agent that answers nothing, or lists the ed25519 fixture key and never signs.
// `closed` counts the agent connections that the client closed.
async function silentAgent(listsKey) {
  const socketPath = path.join(peers.tempDir('kvdisc-'), 'agent.sock');
  const state = { closed: 0, asked: new Set() };
  const blob = Buffer.from(fixture('ed25519.pub').split(' ')[1], 'base64');
  // An SSH string (and an agent frame): a 32-bit length, then the bytes.
  const str = (b) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(b.length);
    return Buffer.concat([head, b]);
  };
  const agent = await fakeAgent(socketPath, (socket) => {
    let pending = Buffer.alloc(0);
    socket.on('close', () => { state.closed += 1; });
    socket.on('data', (d) => {
      pending = Buffer.concat([pending, d]);
      while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {
        const type = pending[4];
        pending = pending.subarray(4 + pending.readUInt32BE(0));
        state.asked.add(type);
        if (type === 11 && listsKey) {
          socket.write(str(Buffer.concat([Buffer.from([12, 0, 0, 0, 1]), str(blob), str(Buffer.from('k'))])));
        }
      }
    });
  });
  return { agent, state, connection: AgentConnection.new(AgentConnectionKind.Unix, socketPath) };
}

test('disconnect closes the socket of an agent that never answers', async () => {
  const cases = [
    // No answer to the identities request: the session has ended by the time it would
    // ask the server anything.
    [false, 11, 'GenericFailure: SendError'],
    // A listed key that the agent never signs with: the request could not be sent.
    [true, 13, 'GenericFailure: Send(SendError)'],
  ];
  for (const [listsKey, request, expected] of cases) {
    const { agent, state, connection } = await silentAgent(listsKey);
    try {
      const { client, events } = await connectTo(server);
      const waiting = outcome(client.authenticateAgent('someone', connection));
      const reached = until(() => state.asked.has(request), `the agent to see request ${request}`);
      const { waitingOutcome, queuedOutcome } = await disconnectWhileWaiting(client, events, waiting, reached);
      assert.equal(waitingOutcome, expected, `request ${request}`);
      assert.equal(queuedOutcome, 'GenericFailure: SendError');
      await until(() => state.closed === 1, 'the agent connection to close');
    } finally {
      agent.stop();
    }
  }
});

test('an agent wait ends with the session when the server drops the connection', async () => {
  const cases = [
    [false, 11, 'GenericFailure: SendError'],
    [true, 13, 'GenericFailure: Send(SendError)'],
  ];
  for (const [listsKey, request, expected] of cases) {
    const { agent, state, connection } = await silentAgent(listsKey);
    const relay = await startRelay(server);
    try {
      const { client, events } = await connectTo(relay);
      const waiting = outcome(client.authenticateAgent('someone', connection));
      const queued = outcome(client.authenticateNone('behind'));
      await until(() => state.asked.has(request), `the agent to see request ${request}`);
      relay.drop();
      assert.equal(await settlesWithin(waiting, 'the agent call'), expected, `request ${request}`);
      assert.equal(await settlesWithin(queued, 'the call behind it'), 'GenericFailure: SendError');
      const [error] = await events.waitFor('disconnect');
      assert.match(`${error.code}: ${error.message}`, /^GenericFailure: IO\(/);
      await until(() => state.closed === 1, 'the agent connection to close');
      assert.equal(await settlesWithin(outcome(client.authenticateNone('later')), 'a later call'),
        'GenericFailure: SendError');
    } finally {
      agent.stop();
      await relay.stop();
    }
  }
});
