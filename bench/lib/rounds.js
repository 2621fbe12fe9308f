'use strict';
// Interleaved runs: in every round each client runs once, in a fixed order (A B C A B
// C ...), so that whatever else the machine does hits all clients alike; the first
// round is a warm-up and is not kept (unless `warmup` is false). A client that fails
// twice in a workload is left out of its remaining rounds. Runs on the main process.

const { ClientProcess } = require('./children');

// steps: [{ name, run(round, warmup) }] -> { name: { values: [...], errors: [...] } }
async function interleave({ label, runs, steps, log, warmup: warm = true }) {
  const out = Object.fromEntries(steps.map((s) => [s.name, { values: [], errors: [] }]));
  for (let round = warm ? 0 : 1; round <= runs; round++) {
    const warmup = round === 0;
    log(`${label}: ${warmup ? 'warm-up' : `run ${round}/${runs}`}`);
    for (const step of steps) {
      const slot = out[step.name];
      if (slot.errors.length >= 2) continue;
      try {
        const value = await step.run(round, warmup);
        if (!warmup) slot.values.push(value);
      } catch (e) {
        slot.errors.push(e.message);
        log(`${label}: ${step.name} failed: ${e.message}`);
      }
    }
  }
  return out;
}

// The node client processes of one workload: `request` starts the client's process on
// first use (and again after it died); `fresh` runs one request in a new process of
// its own; `stop` ends them all.
class NodeClients {
  // `before`: the directory of another kelvane build, run as the client "before".
  constructor(context, before = null) {
    this.context = context;
    this.before = before;
    this.processes = new Map();
    this.described = {};
  }

  make(name) {
    if (name === 'before') return new ClientProcess(name, { ...this.context, build: this.before }, 'kelvane');
    return new ClientProcess(name, this.context);
  }

  async get(name) {
    let p = this.processes.get(name);
    if (p && p.child.exitCode === null && p.child.signalCode === null) return p;
    p = this.make(name);
    this.processes.set(name, p);
    this.described[name] = await p.start();
    return p;
  }

  async request(name, op, args, timeoutMs) {
    return (await this.get(name)).request(op, args, timeoutMs);
  }

  async fresh(name, op, args, timeoutMs) {
    const p = this.make(name);
    try {
      this.described[name] = await p.start();
      return await p.request(op, args, timeoutMs);
    } finally {
      await p.stop();
    }
  }

  async stop() {
    await Promise.all([...this.processes.values()].map((p) => p.stop()));
    this.processes.clear();
  }
}

module.exports = { interleave, NodeClients };
