'use strict';
// CPU used outside the client during a run, from /proc: the server's (every process
// the sshd listener has below it during the run: the connection's sshd processes and
// the remote command) and the whole machine's. Runs on the main process.

const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

const TICK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
const SAMPLE_MS = 50;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null; // gone meanwhile
  }
};

// The descendants of `pid`, through /proc/<pid>/task/<tid>/children.
function descendants(pid) {
  const out = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${p}/task`);
    } catch {}
    for (const t of tasks) {
      for (const c of (read(`/proc/${p}/task/${t}/children`) || '').split(' ').filter(Boolean).map(Number)) {
        out.push(c);
        todo.push(c);
      }
    }
  }
  return out;
}

// A process's own CPU seconds (utime + stime) and its start time, or null when gone.
function ownCpu(pid) {
  const text = read(`/proc/${pid}/stat`);
  if (!text) return null;
  const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { cpu: (Number(f[11]) + Number(f[12])) / TICK, started: f[19] };
}

// Brackets a run on the server whose listener is `pid`: start() before it, then
// stop() -> the CPU seconds its processes used meanwhile. Processes are sampled every
// 50 ms (a reaped process's time reaches the listener only if it waits for it, which
// cannot be relied on), so each process may lose up to its last 50 ms; the runs last
// seconds.
function serverCpu(pid) {
  const base = new Map(); // pid:start time -> CPU seconds, of processes there before
  const seen = new Map(); // the same, sampled during the run
  let timer = null;
  let total = null;
  const sample = () => {
    for (const p of descendants(pid)) {
      const c = ownCpu(p);
      if (c) seen.set(`${p}:${c.started}`, c.cpu);
    }
  };
  return {
    async start() {
      // The previous run's connection first ends, so that none of it is counted here.
      const end = Date.now() + 5000;
      while (descendants(pid).length && Date.now() < end) await sleep(10);
      sample();
      for (const [k, v] of seen) base.set(k, v);
      timer = setInterval(sample, SAMPLE_MS);
    },
    // The first call ends the measurement; later calls return the same figure.
    stop() {
      if (total === null) {
        sample();
        clearInterval(timer);
        total = 0;
        for (const [k, v] of seen) total += v - (base.get(k) ?? 0);
      }
      return total;
    },
  };
}

// The machine's busy and total CPU time so far, in seconds summed over its CPUs.
function machineTimes() {
  const f = fs.readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const total = f.slice(0, 8).reduce((a, b) => a + b, 0); // user .. steal (guest is inside user)
  const idle = f[3] + f[4]; // idle, iowait
  return { busy: (total - idle) / TICK, total: total / TICK };
}

// Brackets a run: stop() -> the machine's CPU use meanwhile, in CPUs busy on average.
function machineCpu() {
  const t0 = machineTimes();
  const w0 = process.hrtime.bigint();
  return {
    stop() {
      const t1 = machineTimes();
      const seconds = Number(process.hrtime.bigint() - w0) / 1e9;
      return seconds > 0 ? (t1.busy - t0.busy) / seconds : null;
    },
  };
}

module.exports = { serverCpu, machineCpu };
