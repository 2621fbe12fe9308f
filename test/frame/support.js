'use strict';
// Shared by the frame tests: where the built modules are, a forced garbage collection
// that also lets Node run native finalizers, and a child-process runner.
//
// KV_BUILD_DIR selects the build directory (default: build).

const { nodeEnv } = require('../support/sanitizer');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { spawn } = require('node:child_process');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.resolve(root, process.env.KV_BUILD_DIR || 'build');
const kelvanePath = path.join(buildDir, 'kelvane.node');
const testNativePath = path.join(buildDir, 'test', 'kelvane_test_native.node');

v8.setFlagsFromString('--expose-gc');
const gcNow = vm.runInNewContext('gc');

// Collects garbage, then yields to the event loop so that finalizers queued by the
// collection run; repeated, since one collection may only free the next layer.
async function collect(rounds = 4) {
  for (let i = 0; i < rounds; i++) {
    gcNow();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// Waits until predicate() holds, collecting garbage in between; false after `ms`.
async function collectUntil(predicate, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (predicate()) return true;
    await collect(1);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return predicate();
}

// Runs `source` as a CommonJS script in a child node with `env` added to the
// environment; resolves with { code, signal, stdout, stderr }.
function runChild(source, { env = {}, args = [], timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const childEnv = { ...process.env };
    for (const [name, value] of Object.entries(env)) {
      if (value === undefined) delete childEnv[name];
      else childEnv[name] = value;
    }
    const child = spawn(process.execPath, [...args, '-e', source], {
      env: nodeEnv(childEnv),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// Environment of a child that must not inherit a log filter from ours.
function cleanEnv(extra = {}) {
  const env = { ...extra };
  for (const name of ['KELVANE_LOG', 'KELVANE_LOG_STYLE', 'KELVANE_WORKER_THREADS']) {
    if (!(name in extra)) env[name] = undefined;
  }
  return env;
}

// Source text for a worker or child script: quietConnect(kelvane, address) connects to
// "host:port" and resolves with the SshClient, accepting any host key and ignoring every
// event.
const QUIET_CONNECT = `async function quietConnect(kelvane, address) {
  const noop = () => {};
  const t = await kelvane.SshTransport.newSocket(address);
  return kelvane.connect(t, null, null, null, null, null, null, null, 0, async () => true,
    noop, noop, noop, noop, noop, noop, noop, noop, noop);
}`;

module.exports = { QUIET_CONNECT, buildDir, kelvanePath, testNativePath, collect, collectUntil, runChild, cleanEnv };
