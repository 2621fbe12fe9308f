'use strict';
// Argument conversions, driven through the test module: every conversion against a
// table of JavaScript values of every type. Each value either converts to what the
// model below says or throws a JavaScript Error with the expected code and message;
// nothing crashes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { testNativePath } = require('./support');

const native = require(testNativePath);

function named() {}
const VALUES = [
  undefined, null, true, false, 0, -1, 1.5, 65535, 65536, 70000, 2 ** 31, 2 ** 32, -(2 ** 31) - 1, NaN, Infinity,
  -Infinity, '', 'text', '5', Symbol('s'), 10n, {}, [], ['a', 'b'], ['a', 1], [undefined], named, () => 0,
  new Date(0), new Uint8Array([1, 2, 3]), Buffer.from('hi'), new Uint8Array(0), new Int8Array(1),
  new Uint8ClampedArray(1), new Int16Array(1), new Uint16Array(1), new Int32Array(1), new Uint32Array(1),
  new Float32Array(1), new Float64Array(1), new BigInt64Array(1), new DataView(new ArrayBuffer(1)),
  new ArrayBuffer(4), native.makeProbe(1),
];

const TYPE = (v) => {
  if (v === undefined) return 'Undefined';
  if (v === null) return 'Null';
  return { boolean: 'Boolean', number: 'Number', string: 'String', symbol: 'Symbol', bigint: 'BigInt',
    function: 'Function', object: 'Object' }[typeof v];
};
const fail = (code, message) => ({ code, message });

// What each conversion yields for a value: { value } or { code, message }.
const MODEL = {
  u32(v) {
    if (typeof v !== 'number') return fail('NumberExpected', `Failed to convert JavaScript ${TYPE(v)} into u32: expected Number`);
    return { value: Number.isFinite(v) ? (Math.trunc(v) >>> 0) : 0 };
  },
  u16(v) {
    const wide = MODEL.u32(v);
    if (!('value' in wide) || wide.value <= 65535) return wide;
    return fail('GenericFailure', 'Failed to convert u32 to u16');
  },
  i32(v) {
    if (typeof v !== 'number') return fail('NumberExpected', `Failed to convert JavaScript ${TYPE(v)} into i32: expected Number`);
    return { value: Number.isFinite(v) ? (Math.trunc(v) | 0) : 0 };
  },
  bool(v) {
    if (typeof v !== 'boolean') return fail('BooleanExpected', `Failed to convert JavaScript ${TYPE(v)} into bool: expected Boolean`);
    return { value: v };
  },
  string(v) {
    if (typeof v === 'string') return { value: v };
    let shown = TYPE(v);
    if (typeof v === 'boolean' || typeof v === 'number') shown += ` ${String(v)}`;
    if (typeof v === 'function') shown += ` ${v.name || '<anonymous>'}`;
    return fail('StringExpected', `Failed to convert JavaScript ${shown} into a string: expected String`);
  },
  stringArray(v) {
    if (!Array.isArray(v)) return fail('InvalidArg', 'Given napi value is not an array');
    const bad = v.findIndex((e) => typeof e !== 'string');
    if (bad >= 0) {
      return fail('InvalidArg', `Array element with index \`${bad}\` is ${TYPE(v[bad])}: every element of the array must be a String`);
    }
    return { value: v };
  },
  bytes(v) {
    const referenceable = (typeof v === 'object' && v !== null) || typeof v === 'function' || typeof v === 'symbol';
    if (!referenceable) return fail('InvalidArg', 'Failed to create reference from Buffer');
    if (!ArrayBuffer.isView(v) || v instanceof DataView) return fail('InvalidArg', 'Get TypedArray info failed');
    if (!(v instanceof Uint8Array) || v instanceof Uint8ClampedArray) {
      const kind = v.constructor.name.replace(/Array$/, '');
      const known = ['Int8', 'Uint8Clamped', 'Int16', 'Uint16', 'Int32', 'Uint32', 'Float32', 'Float64'];
      return fail('InvalidArg', `Expected Uint8Array, got ${known.includes(kind) ? kind : 'Unknown'}Array`);
    }
    return { value: new Uint8Array(v) };
  },
  enum(v) {
    const n = MODEL.i32(v);
    if (!('value' in n)) {
      return fail(n.code, `Failed to convert napi value into enum \`AgentConnectionKind\`. ${n.message}`);
    }
    if (![0, 1, 2].includes(n.value)) {
      return fail('InvalidArg', `value \`${n.value}\` does not match any variant of enum \`AgentConnectionKind\``);
    }
    return n;
  },
  optionalEnum(v) {
    if (v === undefined || v === null) return { value: null };
    const n = MODEL.i32(v);
    if (!('value' in n)) return fail(n.code, `Failed to convert napi value into enum \`HashAlgorithm\`. ${n.message}`);
    if (![0, 1, 2].includes(n.value)) {
      return fail('InvalidArg', `value \`${n.value}\` does not match any variant of enum \`HashAlgorithm\``);
    }
    return n;
  },
  optionalString: (v) => (v === undefined || v === null ? { value: null } : MODEL.string(v)),
  optionalU16: (v) => (v === undefined || v === null ? { value: null } : MODEL.u16(v)),
};

for (const kind of Object.keys(MODEL)) {
  test(`conversion ${kind}: every value converts or throws the expected Error`, () => {
    for (const value of VALUES) {
      const label = `${kind}(${typeof value === 'symbol' ? 'Symbol' : Array.isArray(value) ? JSON.stringify(value) : String(value?.constructor?.name ?? value)}: ${typeof value === 'symbol' ? '' : String(value)})`;
      const expected = MODEL[kind](value);
      if ('value' in expected) {
        assert.deepEqual(native.convert(kind, value), expected.value, label);
      } else {
        assert.throws(() => native.convert(kind, value), (e) => {
          assert.ok(e instanceof Error, label);
          assert.equal(e.code, expected.code, label);
          assert.equal(e.message, expected.message, label);
          return true;
        });
      }
    }
  });
}

test('a missing argument reads as undefined', () => {
  assert.throws(() => native.convert('u32'), { code: 'NumberExpected' });
  assert.equal(native.convert('optionalString'), null);
});

test('strings convert in full: NUL bytes and non-ASCII text survive', () => {
  for (const s of ['a\0b', 'ünïcødé ✓', '🙂', 'x'.repeat(100000)]) assert.equal(native.convert('string', s), s);
});

test('class-typed arguments: only an instance of the class is recovered', () => {
  const probe = native.makeProbe(9);
  assert.equal(native.probeId(probe), 9);
  assert.equal(native.probeIdOptional(probe), 9);
  assert.equal(native.probeIdOptional(null), null);
  assert.equal(native.probeIdOptional(undefined), null);
  const wrong = [native.makeOther(9), {}, Object.create(native.Probe.prototype), 9, 'probe', undefined, null,
    new Uint8Array(1)];
  for (const value of wrong) {
    if (value === undefined || value === null) continue;
    for (const fn of [native.probeId, native.probeIdOptional]) {
      assert.throws(() => fn(value), { code: 'InvalidArg', message: 'Failed to recover `Probe` type from napi value' });
    }
  }
  assert.throws(() => native.probeId(undefined), { code: 'InvalidArg', message: 'Failed to recover `Probe` type from napi value' });
});

test('a sync member checks its receiver, and instances have no own properties', () => {
  const probe = native.makeProbe(3);
  assert.equal(probe.id(), 3);
  assert.deepEqual(Object.getOwnPropertyNames(probe), []);
  assert.equal(Object.getPrototypeOf(probe), native.Probe.prototype);
  for (const receiver of [native.makeOther(3), {}, undefined]) {
    assert.throws(() => probe.id.call(receiver),
      { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Probe` type from napi value' });
  }
});
