'use strict';
// Child processes of the bench, on the main process: node clients driven over IPC,
// and OpenSSH commands under bash with their CPU time. Every request and command has a
// deadline, after which its process (group) is killed by id; whatever is still
// running when the bench exits is killed too.

const { fork, spawn } = require('node:child_process');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const live = new Set(); // process ids (or negated group ids) to kill at exit

process.on('exit', () => {
  for (const id of live) {
    try {
      process.kill(id, 'SIGKILL');
    } catch {}
  }
});

function forget(id) {
  live.delete(id);
}

// A node client (bench/clients/<script>.js, by default the client's name) in its own
// process, so that its CPU time is its own. `start()` resolves with the client's
// description once it is ready.
class ClientProcess {
  constructor(name, context, script = name) {
    this.name = name;
    this.script = script;
    this.context = context;
    this.child = null;
    this.pending = new Map();
    this.nextId = 1;
    this.exited = null;
  }

  start(timeoutMs = 30000) {
    const script = path.join(__dirname, '..', 'clients', `${this.script}.js`);
    const child = fork(script, [JSON.stringify(this.context)], {
      execArgv: ['--expose-gc'],
      stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
    });
    this.child = child;
    live.add(child.pid);
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal || code))).then((how) => {
      forget(child.pid);
      const why = new Error(`${this.name} client exited (${how}) during the run`);
      for (const { reject } of this.pending.values()) reject(why);
      this.pending.clear();
    });
    child.on('error', () => {});
    child.on('message', (m) => {
      const waiter = this.pending.get(m.id);
      if (!waiter) return;
      this.pending.delete(m.id);
      if (m.ok) waiter.resolve(m.result);
      else waiter.reject(new Error(m.error));
    });
    return this.request('hello', {}, timeoutMs);
  }

  request(op, args, timeoutMs) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        this.kill();
        reject(new Error(`${this.name} ${op}: no answer within ${Math.round(timeoutMs / 1000)} s; killed`));
      }, timeoutMs);
      const settle = (f) => (v) => {
        clearTimeout(timer);
        f(v);
      };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject) });
      try {
        this.child.send({ id, op, args });
      } catch (e) {
        this.pending.delete(id);
        settle(reject)(e);
      }
    });
  }

  kill() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      try {
        process.kill(this.child.pid, 'SIGKILL');
      } catch {}
    }
  }

  // Lets the client close its connections and exit; kills it if it takes too long.
  async stop() {
    if (!this.child) return;
    const done = this.exited;
    await this.request('exit', {}, 10000).catch(() => this.kill());
    const guard = setTimeout(() => this.kill(), 5000);
    await done;
    clearTimeout(guard);
  }
}

// `bash -c script` in its own process group, the OpenSSH program it runs reporting its
// CPU time through bash's `times` on standard error. Resolves with { seconds, cpu,
// stdout } (cpu: user+sys of bash's children); rejects on a non-zero status.
function timedBash(script, args, { env = {}, timeoutMs }) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn('bash', ['-c', script, 'bash', ...args], {
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, LC_ALL: 'C', ...env },
    });
    const group = -child.pid;
    live.add(group);
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(group, 'SIGKILL');
      } catch {}
    }, timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      forget(group);
      reject(e);
    });
    child.on('close', (code, signal) => {
      const seconds = (performance.now() - started) / 1000;
      clearTimeout(timer);
      forget(group);
      const stderr = Buffer.concat(err).toString();
      const stdout = Buffer.concat(out).toString();
      if (timedOut) return reject(new Error(`${args[0]}: no exit within ${Math.round(timeoutMs / 1000)} s; killed`));
      if (code !== 0) return reject(new Error(`${args[0]} exited ${signal || code}: ${stderr.trim().slice(-500)}`));
      const times = stderr.trim().split('\n').slice(-2).map(parseTimes);
      if (times.length !== 2 || times.includes(null)) return reject(new Error(`no CPU times from bash: ${stderr.slice(-300)}`));
      resolve({ seconds, cpu: times[1], stdout });
    });
  });
}

// One line of bash's `times`: "0m1.234s 0m0.567s" -> 1.801 (seconds).
function parseTimes(line) {
  const m = /^(\d+)m([\d.]+)s (\d+)m([\d.]+)s$/.exec(line.trim());
  return m ? Number(m[1]) * 60 + Number(m[2]) + Number(m[3]) * 60 + Number(m[4]) : null;
}

// A program run directly (no bash), for whole-process latency.
function timedRun(file, args, { timeoutMs }) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(file, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    live.add(child.pid);
    const err = [];
    child.stderr.on('data', (d) => err.push(d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      forget(child.pid);
      reject(e);
    });
    child.on('close', (code, signal) => {
      const seconds = (performance.now() - started) / 1000;
      clearTimeout(timer);
      forget(child.pid);
      if (code !== 0) return reject(new Error(`${file} exited ${signal || code}: ${Buffer.concat(err).toString().trim()}`));
      resolve({ seconds });
    });
  });
}

module.exports = { ClientProcess, timedBash, timedRun, parseTimes };
