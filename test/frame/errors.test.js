'use strict';
// NodeError and AddonError as JavaScript sees them: status names as `code`, messages
// delivered whole, Error identity preserved, an already pending exception winning.

const test = require('node:test');
const assert = require('node:assert/strict');
const { testNativePath } = require('./support');

const native = require(testNativePath);

const STATUS_NAMES = [
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected', 'NumberExpected',
  'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException', 'Cancelled', 'EscapeCalledTwice',
  'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull', 'Closing', 'BigintExpected', 'DateExpected',
  'ArrayBufferExpected', 'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed',
];

test('every status number becomes its name as the code; any other number is Unknown', () => {
  STATUS_NAMES.forEach((name, status) => {
    const e = native.errorValue(status, `reason ${status}`);
    assert.ok(e instanceof Error);
    assert.equal(e.code, name);
    assert.equal(e.message, `reason ${status}`);
    assert.ok(Object.hasOwn(e, 'code'));
  });
  for (const status of [23, 30, 1024, -1]) assert.equal(native.errorValue(status, 'x').code, 'Unknown');
});

test('reasons are never cut: NUL bytes and long texts arrive whole', () => {
  const reason = `a\0b ${'z'.repeat(70000)} ✓`;
  assert.equal(native.errorValue(9, reason).message, reason);
  assert.throws(() => native.throwError(9, reason), { message: reason, code: 'GenericFailure' });
});

test('throw: the error is thrown; PendingException throws nothing; a pending exception wins', () => {
  assert.throws(() => native.throwError(3, 'wrong type'), { code: 'StringExpected', message: 'wrong type' });
  assert.equal(native.throwError(10, 'nothing'), undefined);
  assert.throws(() => native.throwAfterPending(), (e) => {
    assert.equal(e.message, 'thrown first');
    assert.equal(Object.hasOwn(e, 'code'), false);
    return true;
  });
});

test('an error holding a JavaScript Error is that very object; any other value gives a new Error', () => {
  const mine = new RangeError('mine');
  mine.extra = 1;
  assert.equal(native.passThrough(mine), mine);
  assert.equal(mine.extra, 1);
  for (const value of ['text', 5, { message: 'not an error' }, null, undefined]) {
    const e = native.passThrough(value);
    assert.ok(e instanceof Error);
    assert.notEqual(e, value);
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message, 'wrapped');
  }
});

test('AddonError from a synchronous member: the wrapped rendering alone, or the Node error unchanged', () => {
  assert.throws(() => native.addonError('io'), {
    code: 'GenericFailure',
    message: 'Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }',
  });
  assert.throws(() => native.addonError('node'), { code: 'Closing', message: 'node variant' });
  assert.throws(() => native.addonError('literal'), { code: 'GenericFailure', message: 'sync fixed text' });
  assert.throws(() => native.addonError('other'), { code: 'GenericFailure', message: 'Panic in native function' });
});
