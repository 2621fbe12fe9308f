'use strict';
// The result as Markdown: the date, the machine and its load during the run, the
// settings, the table (medians and the ratios kelvane/OpenSSH and kelvane/ssh2), every
// run's value, and, in a section of their own for the developers, the goals checked.
// Pure functions.

const { num, size } = require('./stats');

const CLIENTS = ['openssh', 'ssh2', 'before', 'kelvane'];
const TITLES = { openssh: 'OpenSSH', ssh2: 'ssh2', before: 'kelvane before', kelvane: 'kelvane' };

function cell(r, client) {
  const v = r.values[client];
  if (v !== null && v !== undefined) return `${num(v)} ${r.unit}`;
  return r.errors[client] ? 'failed' : '–';
}

function ratio(r, other, of = 'kelvane') {
  const k = r.values[of];
  const o = r.values[other];
  if (!r.ratios || !Number.isFinite(k) || !Number.isFinite(o) || o === 0) return '–';
  return `${num(k / o)}x`;
}

// The "kelvane before" column and its ratios appear only when that client ran.
function table(rows) {
  const before = rows.some((r) => r.values.before !== null && r.values.before !== undefined);
  const clients = CLIENTS.filter((c) => c !== 'before' || before);
  const ratios = [
    ...(before ? [['before', 'openssh'], ['before', 'ssh2']] : []),
    ['kelvane', 'openssh'],
    ['kelvane', 'ssh2'],
  ];
  const head = [...clients.map((c) => TITLES[c]), ...ratios.map(([a, b]) => `${TITLES[a]}/${TITLES[b]}`)];
  const lines = [`| workload | measure | ${head.join(' | ')} |`, `|---|---|${head.map(() => '---').join('|')}|`];
  for (const r of rows) {
    const measure = `${r.metric}${r.lowerIsBetter ? ' (lower is better)' : ''}`;
    const cells = [...clients.map((c) => cell(r, c)), ...ratios.map(([a, b]) => ratio(r, b, a))];
    lines.push(`| ${r.name} | ${measure} | ${cells.join(' | ')} |`);
  }
  return lines.join('\n');
}

// The goals of the rows that have one, met or not: for the developers, not the users.
function goals(rows) {
  const checked = rows.filter((r) => r.goal);
  const met = checked.filter((r) => r.goal.met).length;
  const lines = checked.map((r) => {
    const verdict = r.goal.met === null ? 'unknown' : r.goal.met ? 'met' : '**not met**';
    return `- ${r.name}, ${r.metric}: ${r.goal.text}: ${verdict}`;
  });
  return `Met: ${met} of ${checked.length}.\n\n${lines.join('\n')}`;
}

// The 1-minute load average sampled during the run: "min-max (median m)".
function loadText(samples) {
  if (!samples.length) return 'not sampled';
  const s = [...samples].sort((a, b) => a - b);
  return `${s[0].toFixed(1)} to ${s[s.length - 1].toFixed(1)} (median ${s[s.length >> 1].toFixed(1)})`;
}

function runs(rows) {
  const lines = [];
  for (const r of rows) {
    const parts = [];
    for (const c of CLIENTS) {
      const values = r.runs[c] || [];
      const errors = r.errors[c] || [];
      if (!values.length && !errors.length) continue;
      let s = `${TITLES[c]} ${values.map(num).join(', ') || 'none'}`;
      if (errors.length) s += ` (failed: ${errors.join('; ')})`;
      parts.push(s);
    }
    if (parts.length) lines.push(`- ${r.name}, ${r.metric} (${r.unit}): ${parts.join('; ')}`);
  }
  return lines.join('\n');
}

function render({ rows, machine, opts, clients, started, seconds, loads }) {
  const ssh2 = clients.ssh2;
  const ssh2Text = ssh2 ? `${ssh2.version}, native crypto binding ${ssh2.binding ? 'loaded' : '**not loaded** (its figures are not comparable)'}` : 'not run';
  return `# kelvane bench, ${started.toISOString().replace(/\.\d+Z$/, 'Z')}

Machine: ${machine.cpu}, ${machine.cores} cores, ${machine.memory}; ${machine.system}, ${machine.kernel}.
Clients: ${machine.openssh}; ssh2 ${ssh2Text}; kelvane ${machine.kelvane}, worker threads ${machine.workers}; node ${machine.node}.${opts.before ? `\nkelvane before: the build in ${opts.before}, run beside the others.` : ''}
Server: a private sshd (the tests' peer configuration), curve25519-sha256, ed25519 host and login keys, on loopback.
Load average of the machine during the run (1 min, sampled every ${loads.every} s): ${loadText(loads.samples)}; ${loads.start} (1, 5, 15 min) at the start, ${loads.end} at the end.
Runs: medians of ${opts.runs} runs (${opts.connectRuns} for connect), one warm-up run first, clients interleaved run by run; the mixed load ${opts.mixedRuns} runs of ${opts.mixedSeconds} s with no warm-up; ${Math.round(seconds)} s in all${opts.quick ? '; quick mode' : ''}.
Sizes: exec ${size(opts.execBytes)}, SFTP ${size(opts.sftpBytes)}, upload writes of ${size(opts.uploadChunk)}; ssh2's SFTP requests shaped as kelvane's (16 in flight; reads of 255 KiB, writes of 32 KiB); OpenSSH's time and CPU are its whole process's less those of the same command carrying nothing.

${table(rows)}

## Every run

${runs(rows)}

## Goals (for development)

${goals(rows)}
`;
}

module.exports = { render };
