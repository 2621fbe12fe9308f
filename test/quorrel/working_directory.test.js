'use strict';
// getWorkingDirectoryFromPID against real processes: this one and children
// started in directories made for the test.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const quorrel = require(require('node:path').resolve(__dirname, '..', '..', process.env.KV_BUILD_DIR || 'build', 'quorrel.node'));
const { getWorkingDirectoryFromPID } = quorrel;

const ESRCH = os.constants.errno.ESRCH;
// Above the largest pid_max Linux allows: no process ever has it.
const NO_SUCH_PID = 2 ** 22 + 1;

const temp = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'quorrel-')));
test.after(() => fs.rmSync(temp, { recursive: true, force: true }));

function makeDir(...parts) {
  const dir = path.join(temp, ...parts);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A directory whose real path is exactly `length` bytes long.
function dirOfLength(name, length) {
  let dir = path.join(temp, name);
  while (Buffer.byteLength(dir) < length) {
    const left = length - Buffer.byteLength(dir) - 1;
    dir = path.join(dir, 'd'.repeat(left > 200 ? 150 : left));
  }
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Runs `body(child)` with a child process sitting in `dir`, then ends it.
async function withChildIn(dir, body) {
  const child = spawn('sleep', ['1000'], { cwd: dir, stdio: 'ignore' });
  await once(child, 'spawn');
  try {
    return await body(child);
  } finally {
    const exited = once(child, 'exit');
    child.kill('SIGKILL');
    await exited;
  }
}

function outcome(...args) {
  try {
    return { value: getWorkingDirectoryFromPID(...args) };
  } catch (err) {
    return { message: err.message, errno: err.errno };
  }
}

test('exports one unnamed function', () => {
  assert.deepEqual(Object.keys(quorrel), ['getWorkingDirectoryFromPID']);
  assert.equal(typeof getWorkingDirectoryFromPID, 'function');
  assert.equal(getWorkingDirectoryFromPID.name, '');
});

test('own pid gives this process\'s directory, and follows chdir', () => {
  assert.equal(getWorkingDirectoryFromPID(process.pid), process.cwd());
  const before = process.cwd();
  const elsewhere = makeDir('own');
  process.chdir(elsewhere);
  try {
    assert.equal(getWorkingDirectoryFromPID(process.pid), elsewhere);
  } finally {
    process.chdir(before);
  }
});

test('a child gives the directory it was started in, whole', async () => {
  for (const dir of [makeDir('plain'), makeDir('non-ascii é ß 漢字 😀'), dirOfLength('longest', 1023)]) {
    await withChildIn(dir, (child) => {
      assert.equal(getWorkingDirectoryFromPID(child.pid), dir);
    });
  }
});

test('no directory to report gives null', async () => {
  // 1024 bytes do not fit the kernel's path field.
  await withChildIn(dirOfLength('too-long', 1024), (child) => {
    assert.equal(getWorkingDirectoryFromPID(child.pid), null);
  });
  const removed = makeDir('removed');
  await withChildIn(removed, (child) => {
    fs.rmdirSync(removed);
    assert.equal(getWorkingDirectoryFromPID(child.pid), null);
  });
});

test('a pid that no process has throws an Error carrying errno ESRCH', () => {
  // Linux shows no process 0 either.
  for (const pid of [NO_SUCH_PID, 0, -1]) {
    assert.throws(() => getWorkingDirectoryFromPID(pid), (err) => {
      assert.equal(Object.getPrototypeOf(err), Error.prototype);
      assert.equal(err.message, 'No such process');
      assert.equal(err.errno, ESRCH);
      assert.ok(Object.hasOwn(err, 'errno'));
      assert.equal('code' in err, false);
      return true;
    }, `pid ${pid}`);
  }
});

test('the argument becomes a pid by ToNumber, int64, then its low 32 bits', async () => {
  const dir = makeDir('convert');
  await withChildIn(dir, (child) => {
    const pid = child.pid;
    const same = [
      [String(pid)],
      [pid + 0.9],
      [pid + 2 ** 32],
      [pid - 2 ** 32],
      [{ valueOf: () => pid }],
      [pid, NO_SUCH_PID], // later arguments are ignored
    ];
    for (const args of same) {
      assert.equal(getWorkingDirectoryFromPID(...args), dir, `args ${String(args[0])}`);
    }
  });

  // Each call queries the same pid as its plain-number twin.
  const twins = [
    [['123'], [123]],
    [[12.9], [12]],
    [[-12.9], [-12]],
    [[2 ** 32 + 5], [5]],
    [[], [0]],
    [[undefined], [0]],
    [[null], [0]],
    [[''], [0]],
    [['abc'], [0]],
    [[NaN], [0]],
    [[Infinity], [0]],
    [[-Infinity], [0]],
    [[2 ** 32], [0]],
  ];
  for (const [args, plain] of twins) {
    assert.deepEqual(outcome(...args), outcome(...plain), `args ${String(args[0])}`);
  }
});

test('a value with no number throws the conversion\'s error', () => {
  assert.throws(() => getWorkingDirectoryFromPID(1n), { name: 'TypeError', message: /BigInt/ });
  assert.throws(() => getWorkingDirectoryFromPID(Symbol('pid')), { name: 'TypeError', message: /Symbol/ });
  const own = new RangeError('from valueOf');
  assert.throws(() => getWorkingDirectoryFromPID({ valueOf() { throw own; } }), (err) => err === own);
});

test('odd values give a string, null or an Error, never a crash', () => {
  const values = [-0, -(2 ** 31), 2 ** 31 - 1, 2 ** 31, 2 ** 53, -(2 ** 63), 2 ** 64, Number.MAX_VALUE,
    Number.MIN_VALUE, true, false, [], [[process.pid]], {}, new Date(0), '0x10', ' 1 ', () => 1];
  for (const value of values) {
    const result = outcome(value);
    if ('value' in result) {
      assert.ok(result.value === null || typeof result.value === 'string');
    } else {
      assert.equal(typeof result.errno, 'number');
    }
  }
});
