'use strict';
// The event callback bridge through the test module: events made on runtime workers
// reach JavaScript error-first with `this` undefined, in order, with every payload
// kind; the awaited variant settles the way the host-key check needs.

const test = require('node:test');
const assert = require('node:assert/strict');
const { testNativePath, collect } = require('./support');

const native = require(testNativePath);

// Collects `count` calls of an emitted event kind: [{ self, args }].
function events(kind, count = 1, extra) {
  return new Promise((resolve) => {
    const calls = [];
    native.emit(kind, function listener(...args) {
      calls.push({ self: this, args });
      if (calls.length === count) resolve(calls);
    }, extra);
  });
}

const pattern = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 1) & 0xff);

test('every delivery calls back error-first with this undefined and the payload as JavaScript values', async () => {
  const cases = [
    ['data', 3, 3, [[null, 0, pattern(0)], [null, 1, pattern(1)], [null, 2, pattern(2)]]],
    ['extended', 1, undefined, [[null, 3, 1, pattern(5)]]],
    ['id', 2, 2, [[null, 0], [null, 1]]],
    ['string', 1, undefined, [[null, 'banner\0with nul']]],
    ['buffer', 2, undefined, [[null, pattern(4096)], [null, new Uint8Array(0)]]],
    ['forwarded', 1, undefined, [[null, 'Probe 42', '10.0.0.1', 8080, '192.0.2.7', 50000]]],
    ['x11', 1, undefined, [[null, 'Probe 43', '127.0.0.1', 6010]]],
    ['newChannel', 1, undefined, [[null, 'Probe 41']]],
  ];
  for (const [kind, count, extra, expected] of cases) {
    const calls = await events(kind, count, extra);
    for (const [i, call] of calls.entries()) {
      assert.equal(call.self, undefined, kind);
      const shown = call.args.map((a) => (a instanceof native.Probe ? `Probe ${a.id()}` : a));
      assert.deepEqual(shown, expected[i], kind);
      for (const a of call.args) if (a instanceof Uint8Array) assert.equal(a.byteOffset, 0);
    }
  }
});

test('the optional-error delivery passes null, a new Error, or the value the error holds', async () => {
  const [none, failure] = await events('disconnect', 2);
  assert.deepEqual(none.args, [null, null]);
  assert.equal(failure.args.length, 2);
  assert.equal(failure.args[0], null);
  assert.ok(failure.args[1] instanceof Error);
  assert.equal(failure.args[1].code, 'GenericFailure');
  assert.equal(failure.args[1].message, 'Kind(UnexpectedEof)');
  // The held value is delivered whatever it is (here: the callback itself).
  let listener;
  const held = await new Promise((resolve) => {
    listener = (...args) => resolve(args);
    native.emit('disconnectValue', listener);
  });
  assert.deepEqual(held, [null, listener]);
});

test('an error payload, and a payload that cannot be converted, call back with the error alone', async () => {
  const [payload] = await events('errorFirst');
  assert.equal(payload.args.length, 1);
  assert.equal(payload.args[0].code, 'Cancelled');
  assert.equal(payload.args[0].message, 'an error payload');
  const [unconvertible] = await events('unknownClass');
  assert.equal(unconvertible.args.length, 1);
  assert.equal(unconvertible.args[0].code, 'InvalidArg');
  assert.match(unconvertible.args[0].message, /constructor of class `Missing`/);
});

test('events of one callback arrive in the order they were made', async () => {
  const calls = await events('id', 2000, 2000);
  assert.deepEqual(calls.map((c) => c.args[1]), Array.from({ length: 2000 }, (_, i) => i));
});

test('an event queued before a call settles reaches its callback before the promise settles', async () => {
  // Both wait for the JavaScript thread together: the event, then the settlement.
  for (let round = 0; round < 20; round++) {
    const seen = [];
    const settled = native.eventThenSettle((err, id) => seen.push(`event ${id}`));
    seen.push(`settled ${await settled}`);
    assert.deepEqual(seen, ['event 7', 'settled 8']);
  }
});

test('a data event is a Uint8Array of exactly its bytes, small or large', async () => {
  // Sizes on both sides of where small payloads are copied rather than handed over.
  const small = (await events('data', 1100, 1100)).map(({ args }) => [args[2], args[1]]);
  const [bulk] = await events('bulkData');
  for (const [bytes, size] of [...small, [bulk.args[2], 64 * 1024]]) {
    assert.equal(Object.getPrototypeOf(bytes), Uint8Array.prototype);
    assert.equal(bytes.byteOffset, 0);
    assert.equal(bytes.length, size);
    assert.equal(bytes.buffer.byteLength, size);
    assert.deepEqual(bytes, pattern(size));
  }
});

test('bytes are copied into a new ArrayBuffer when the host refuses external buffers', async () => {
  native.refuseExternalBuffers(true);
  try {
    const [big, empty] = await events('buffer', 2);
    assert.deepEqual(big.args[1], pattern(4096));
    assert.deepEqual(empty.args[1], new Uint8Array(0));
    const data = await events('data', 2, 2);
    assert.deepEqual(data[1].args, [null, 1, pattern(1)]);
  } finally {
    native.refuseExternalBuffers(false);
  }
});

test('awaited call: the boolean a returned promise settles with is the answer', async () => {
  let seen;
  assert.equal(await native.hostKey(async function (...args) {
    seen = { self: this, args };
    return true;
  }, 5), true);
  assert.equal(seen.self, undefined);
  assert.equal(seen.args.length, 2);
  assert.equal(seen.args[0], null);
  assert.equal(seen.args[1].id(), 5);
  assert.equal(await native.hostKey(async () => false, 1), false);
  assert.equal(await native.hostKey(() => new Promise((r) => setTimeout(() => r(true), 50)), 1), true);
  // A thenable that answers at once, even one whose then returns nothing.
  assert.equal(await native.hostKey(() => ({ then(f) { f(true); return Promise.resolve(); } }), 1), true);
  assert.equal(await native.hostKey(() => ({ then(f) { f(false); } }), 1), false);
});

test('awaited call: every way of not answering with a boolean is a failure', async () => {
  const thrown = new Error('refused by the callback');
  const rejected = new TypeError('rejected');
  const cases = [
    ['throws', () => { throw thrown; }, (e) => e === thrown],
    ['rejects', () => Promise.reject(rejected), (e) => e === rejected],
    ['rejects with a primitive', () => Promise.reject(5), { code: 'GenericFailure', message: '5' }],
    ['settles with a string', async () => 'yes',
      { code: 'BooleanExpected', message: 'Failed to convert JavaScript String into bool: expected Boolean' }],
    ['settles with nothing', async () => undefined, { code: 'BooleanExpected' }],
  ];
  const notThenable = {
    code: 'FunctionExpected',
    message: 'The callback must return a Promise: the value it returned has no `then` function',
  };
  for (const value of [true, false, undefined, null, 1, 'true', {}, { then: 1 }]) {
    cases.push([`returns ${String(value)}`, () => value, notThenable]);
  }
  cases.push(['returns a thenable whose then throws', () => ({ then() { throw new Error('x'); } }),
    { code: 'PendingException', message: 'Failed to call `then` of the value the callback returned' }]);
  for (const [what, callback, expected] of cases) {
    await assert.rejects(native.hostKey(callback, 1), expected, what);
  }
});

test('awaited call: a promise that never settles and is collected closes the reply channel', async () => {
  let settled = false;
  const answer = native.hostKey(() => new Promise(() => {}), 1).then(
    () => 'resolved', (e) => e).finally(() => {
    settled = true;
  });
  for (let i = 0; i < 50 && !settled; i++) await collect(2);
  const result = await answer;
  assert.ok(result instanceof Error, String(result));
  assert.equal(result.code, 'GenericFailure');
  assert.equal(result.message, 'channel closed');
});

test('a busy JavaScript thread holds the session back at the bound; its events keep one order', async () => {
  // A session's event handler, driven as a session drives it: 400 data events of 64 KiB
  // (25 MiB) while this thread is busy. The handler must tell the session to stop near
  // the bound (4 MiB) until the events are drained.
  const count = 400;
  const size = 64 * 1024;
  const log = [];
  const record = (name) => (err, ...args) => log.push([name, err, ...args]);
  const data = (err, id, bytes) =>
    log.push(['data', err, id, bytes.length === size && bytes.every((b) => b === bytes[0]) ? bytes[0] : 'bad']);
  let closed;
  const ended = new Promise((resolve) => (closed = resolve));
  const close = (...args) => {
    record('close')(...args);
    closed();
  };
  const result = native.handlerFlood([record('serverKey'), data, record('extendedData'), record('eof'), close,
    record('disconnect'), record('x11'), record('tcpip'), record('agent'), record('banner')], count, size);
  const until = Date.now() + 300;
  while (Date.now() < until); // busy
  const [pauses, most] = await result;
  await ended;
  const expected = Array.from({ length: count }, (_, i) => ['data', null, 7, i & 0xff]);
  assert.deepEqual(log, [...expected, ['eof', null, 7], ['close', null, 7]]);
  assert.ok(pauses >= 1, `the session was told to stop (${pauses} times)`);
  assert.ok(most <= 4 * 1024 * 1024 + size + 128, `held at most the bound and one event (${most})`);
});

test('a slow callback lets the event loop turn every few milliseconds, whatever is queued', async () => {
  // 300 events queued at once, each taking the callback 1 ms: timers must get their turn
  // between short slices of them, not once the whole queue has run.
  const count = 300;
  let delivered = 0;
  let sinceTick = 0;
  let most = 0;
  const ticks = setInterval(() => {
    most = Math.max(most, sinceTick);
    sinceTick = 0;
  }, 1);
  await new Promise((resolve) => {
    native.emit('data', () => {
      const until = performance.now() + 1;
      while (performance.now() < until); // a slow consumer
      sinceTick++;
      if (++delivered === count) resolve();
    }, count);
  });
  clearInterval(ticks);
  most = Math.max(most, sinceTick);
  assert.ok(most <= 30, `${most} events ran between two timer ticks`);
});

test('a lone large data event with nothing behind it still arrives', async () => {
  // Events of a transfer may wait a moment for the next ones to share a wake-up of this
  // thread; the last one must not wait for a next one that never comes.
  const [call] = await events('bulkData');
  assert.equal(call.args[1], 9);
  assert.deepEqual(call.args[2], pattern(64 * 1024));
});
