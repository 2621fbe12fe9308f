'use strict';
// The promise bridge through the test module's asynchronous members: each way a body
// can end, the references a call holds (kept while it runs, released when it settles
// or fails to start), and byte views held by a body on a worker.

const test = require('node:test');
const assert = require('node:assert/strict');
const { testNativePath, collect, collectUntil } = require('./support');

const native = require(testNativePath);

// Makes an object with make(), hands it to use() and drops it; returns use()'s result
// and a function that says whether the object has been collected yet. (Nothing that
// lives on may capture make, use or the object, or it would keep the object alive.)
function track(make, use) {
  const state = { collected: false };
  const registry = new FinalizationRegistry(() => {
    state.collected = true;
  });
  const result = registerAndUse(registry, make, use);
  return { result, collected: () => (registry, state.collected) };
}

function registerAndUse(registry, make, use) {
  const object = make();
  registry.register(object, 0);
  return use(object);
}

test('each way a body ends settles its promise as JavaScript expects', async () => {
  const probe = native.makeProbe(7);
  assert.equal(await probe.later('value'), 7);
  const rejections = {
    node: { code: 'StringExpected', message: 'made by the body' },
    io: { code: 'GenericFailure', message: 'Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }' },
    literal: { code: 'GenericFailure', message: 'a fixed panic text' },
    runtime: { code: 'GenericFailure', message: 'Panic in async function' },
    std: { code: 'GenericFailure', message: 'Panic in async function' },
    resolver: { code: 'NumberExpected', message: 'the resolver failed' },
  };
  for (const [outcome, expected] of Object.entries(rejections)) {
    await assert.rejects(probe.later(outcome), (e) => {
      assert.ok(e instanceof Error, outcome);
      assert.equal(e.code, expected.code, outcome);
      assert.equal(e.message, expected.message, outcome);
      return true;
    });
  }
});

test('a rejection that carries a JavaScript Error rejects with that very object', async () => {
  const mine = new TypeError('from JavaScript');
  await assert.rejects(native.rejectWith(mine), (e) => e === mine);
  await assert.rejects(native.rejectWith('a string'), { code: 'GenericFailure', message: 'carried' });
});

test('a bad argument throws before any promise exists, and the receiver stays collectable', async () => {
  const tracked = track(() => native.makeProbe(1), (probe) => {
    let returned = 'none';
    assert.throws(() => { returned = probe.later(5); }, { code: 'StringExpected' });
    assert.equal(returned, 'none');
    assert.throws(() => probe.withOther(native.makeProbe(2)),
      { code: 'InvalidArg', message: 'Failed to recover `Other` type from napi value' });
  });
  assert.equal(tracked.result, undefined);
  assert.ok(await collectUntil(tracked.collected), 'receiver collected');
});

test('this and class-typed arguments are held while the body runs and released when it settles', async () => {
  for (const outcome of ['value', 'node']) {
    const argument = track(() => native.makeOther(2), (o) => ({ o }));
    const receiver = track(() => native.makeProbe(4), (probe) => ({
      withOther: probe.withOther(argument.result.o),
      later: probe.later(outcome, 300),
    }));
    delete argument.result.o;
    const other = { result: receiver.result.withOther, collected: argument.collected };
    receiver.result = receiver.result.later;
    await collect();
    assert.equal(receiver.collected(), false, 'held while running');
    assert.equal(await other.result, 4002);
    await receiver.result.catch(() => {});
    assert.ok(await collectUntil(receiver.collected), `receiver released after ${outcome}`);
    assert.ok(await collectUntil(other.collected), 'argument released');
  }
  const before = native.runtimeState().liveInstances;
  await collect();
  assert.ok(native.runtimeState().liveInstances <= before, 'native values freed with their objects');
});

test('byte data is a view kept alive while a body on a worker uses it', async () => {
  const tracked = track(() => Uint8Array.from({ length: 1000 }, (_, i) => i % 251),
    (bytes) => native.holdBytes(bytes, 200));
  await collect();
  assert.equal(tracked.collected(), false);
  let expected = 0;
  for (let i = 0; i < 1000; i++) expected += i % 251;
  assert.equal(await tracked.result, expected);
  assert.ok(await collectUntil(tracked.collected), 'view released from the worker');
  assert.equal(await native.holdBytes(Buffer.alloc(0), 0), 0);
});

test('many calls back to back all settle with their own results', async () => {
  const probes = Array.from({ length: 64 }, (_, i) => native.makeProbe(i));
  const results = await Promise.all(probes.map((p, i) => p.later(i % 2 ? 'value' : 'node').catch((e) => e.code)));
  results.forEach((r, i) => assert.equal(r, i % 2 ? i : 'StringExpected'));
});
