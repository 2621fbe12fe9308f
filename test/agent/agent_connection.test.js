'use strict';
// AgentConnection (static new, kind and path with their conversions),
// AgentConnectionKind and isPageantRunning.

const test = require('node:test');
const assert = require('node:assert/strict');
const { kelvanePath } = require('./support');

const kelvane = require(kelvanePath);
const { AgentConnection, AgentConnectionKind, isPageantRunning } = kelvane;

test('AgentConnectionKind holds the three kinds', () => {
  assert.deepEqual({ ...AgentConnectionKind }, { Pageant: 0, Pipe: 1, Unix: 2 });
});

test('new keeps kind and path unchanged; an absent path reads as null', () => {
  const cases = [
    [[AgentConnectionKind.Unix], 2, null],
    [[AgentConnectionKind.Unix, undefined], 2, null],
    [[AgentConnectionKind.Pageant, null], 0, null],
    [[AgentConnectionKind.Pipe, '/tmp/x'], 1, '/tmp/x'],
    [[AgentConnectionKind.Unix, ''], 2, ''],
    [[AgentConnectionKind.Unix, 'héllo\0nul'], 2, 'héllo\0nul'],
  ];
  for (const [args, kind, path] of cases) {
    const c = AgentConnection.new(...args);
    assert.ok(c instanceof AgentConnection);
    assert.equal(c.kind, kind);
    assert.equal(c.path, path);
  }
});

test('setters replace the fields, undefined and null clear the path', () => {
  const c = AgentConnection.new(AgentConnectionKind.Unix);
  c.path = '/run/agent.sock';
  assert.equal(c.path, '/run/agent.sock');
  c.path = undefined;
  assert.equal(c.path, null);
  c.path = 'again';
  c.path = null;
  assert.equal(c.path, null);
  c.kind = AgentConnectionKind.Pageant;
  assert.equal(c.kind, 0);
});

test('conversion failures throw and leave the fields unchanged', () => {
  const noVariant = (n) => ({ code: 'InvalidArg', message: `value \`${n}\` does not match any variant of enum \`AgentConnectionKind\`` });
  assert.throws(() => AgentConnection.new(3), noVariant(3));
  assert.throws(() => AgentConnection.new(-1, '/x'), noVariant(-1));
  assert.throws(() => AgentConnection.new('2'), (e) => {
    assert.equal(e.code, 'NumberExpected');
    assert.match(e.message, /^Failed to convert napi value into enum `AgentConnectionKind`\. ./);
    return true;
  });
  assert.throws(() => AgentConnection.new(), { code: 'NumberExpected' });
  assert.throws(() => AgentConnection.new(2, 5), { code: 'StringExpected' });

  const c = AgentConnection.new(AgentConnectionKind.Unix, '/kept');
  assert.throws(() => { c.kind = 7; }, noVariant(7));
  assert.throws(() => { c.kind = 'Unix'; }, { code: 'NumberExpected' });
  assert.throws(() => { c.path = 42; }, { code: 'StringExpected' });
  assert.throws(() => { c.path = {}; }, { code: 'StringExpected' });
  assert.equal(c.kind, 2);
  assert.equal(c.path, '/kept');
});

test('members refuse a receiver that is not an AgentConnection', () => {
  const unwrap = { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `AgentConnection` type from napi value' };
  const kind = Object.getOwnPropertyDescriptor(AgentConnection.prototype, 'kind');
  const path = Object.getOwnPropertyDescriptor(AgentConnection.prototype, 'path');
  for (const receiver of [{}, Object.create(AgentConnection.prototype)]) {
    assert.throws(() => kind.get.call(receiver), unwrap);
    assert.throws(() => path.set.call(receiver, 'x'), unwrap);
  }
  assert.throws(() => new AgentConnection(), /Class contains no `constructor`, can not new it!/);
});

test('isPageantRunning is false, whatever it is given', () => {
  assert.equal(isPageantRunning(), false);
  assert.equal(isPageantRunning(1, 'x', {}), false);
});
