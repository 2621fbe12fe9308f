'use strict';
// Rows of the result table, built from the runs of a workload. A row has one value per
// client (null where the client was not run or failed), the per-run values behind it,
// and optionally a goal: a text and a test of the values (met, not met, or unknown when
// a value it needs is missing). Pure functions.

const { MiB, GiB, median } = require('./stats');

// results: { client: { values: [...], errors: [...] } }; value(run) -> number.
function medians(results, value) {
  const values = {};
  const runs = {};
  const errors = {};
  for (const [client, r] of Object.entries(results)) {
    runs[client] = r.values.map(value);
    const known = runs[client].filter(Number.isFinite); // NaN: a run that could not tell
    values[client] = known.length ? median(known) : null;
    if (r.errors.length) errors[client] = r.errors;
  }
  return { values, runs, errors };
}

function row({ name, metric, unit, values, runs = {}, errors = {}, ratios = true, goal = null, lowerIsBetter = false }) {
  let met = null;
  if (goal) {
    try {
      met = goal.test(values);
    } catch {
      met = null; // a value it needs is missing
    }
  }
  return { name, metric, unit, values, runs, errors, ratios, lowerIsBetter, goal: goal && { text: goal.text, met } };
}

// A value the goal needs: throws when it is missing, so that the goal reads "unknown".
function need(v) {
  if (v === null || v === undefined || !Number.isFinite(v)) throw new Error('missing');
  return v;
}

// Throughput, CPU per GiB (the whole client process's and, for the node clients, the
// JavaScript thread's), context switches per GiB (node clients) of a transfer of
// `bytes`, and the server's CPU use during it (CPU seconds per second of the run: 1 is
// one core busy all along; connection set-up included). OpenSSH's runs are whole
// processes: the medians of its empty runs (same command, nothing to carry) are taken
// off its time and CPU. `receiving`: the client takes the bytes in (download, get),
// where the goals ask more of its CPU.
function transferRows(name, bytes, results, { receiving = false } = {}) {
  const perRun = {};
  for (const [client, r] of Object.entries(results)) {
    const baseSeconds = median(r.values.map((v) => v.baseSeconds || 0));
    const baseCpu = median(r.values.map((v) => v.baseCpu || 0));
    perRun[client] = {
      values: r.values.map((v) => ({
        seconds: v.seconds - baseSeconds,
        cpu: v.cpu - baseCpu,
        jsCpu: v.jsCpu ?? NaN,
        switches: v.switches ?? NaN,
        server: v.serverCpu,
      })),
      errors: r.errors,
    };
  }
  const gib = bytes / GiB;
  const t = medians(perRun, (v) => bytes / MiB / v.seconds);
  const c = medians(perRun, (v) => v.cpu / gib);
  const js = medians(perRun, (v) => v.jsCpu / gib);
  const switches = medians(perRun, (v) => v.switches / gib);
  const server = medians(perRun, (v) => (Number.isFinite(v.server) ? v.server / v.seconds : NaN));
  const cpuGoal = receiving
    ? { text: '≤ 0.75x OpenSSH, ≤ 1.0x ssh2', test: (v) => need(v.kelvane) <= 0.75 * need(v.openssh) && v.kelvane <= need(v.ssh2) }
    : { text: '≤ 1.0x OpenSSH', test: (v) => need(v.kelvane) <= need(v.openssh) };
  return [
    row({
      name,
      metric: 'throughput',
      unit: 'MiB/s',
      ...t,
      goal: {
        text: '≥ 1.0x OpenSSH, ≥ 1.5x ssh2',
        test: (v) => need(v.kelvane) >= need(v.openssh) && need(v.kelvane) >= 1.5 * need(v.ssh2),
      },
    }),
    row({ name, metric: 'client CPU, whole process', unit: 's/GiB', ...c, lowerIsBetter: true, goal: cpuGoal }),
    row({
      name,
      metric: 'client CPU, JavaScript thread',
      unit: 's/GiB',
      ...js,
      lowerIsBetter: true,
      goal: { text: '≤ 0.3x ssh2', test: (v) => need(v.kelvane) <= 0.3 * need(v.ssh2) },
    }),
    row({ name, metric: 'context switches, all threads of the client', unit: 'per GiB', ...switches, lowerIsBetter: true }),
    row({ name, metric: 'server CPU (sshd and the remote command)', unit: 'cores', ...server, ratios: false }),
  ];
}

module.exports = { medians, row, need, transferRows };
