'use strict';
// What the figures were measured on: CPU, cores, memory, kernel, system, the client
// versions and the load. Runs on the main process.

const fs = require('node:fs');
const os = require('node:os');
const { spawnSync } = require('node:child_process');

function text(file, args, opts = {}) {
  const r = spawnSync(file, args, { encoding: 'utf8', ...opts });
  return r.status === 0 ? `${r.stdout}${r.stderr}`.trim() : null;
}

function cpuModel() {
  try {
    const m = /^model name\s*:\s*(.+)$/m.exec(fs.readFileSync('/proc/cpuinfo', 'utf8'));
    if (m) return m[1].trim();
  } catch {}
  return os.cpus()[0]?.model || 'unknown';
}

function system() {
  try {
    const m = /^PRETTY_NAME="?([^"\n]+)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'));
    if (m) return m[1];
  } catch {}
  return os.type();
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(', ');

function describeMachine(repo) {
  const commit = text('git', ['-C', repo, 'rev-parse', '--short', 'HEAD']);
  const dirty = text('git', ['-C', repo, 'status', '--porcelain', '--untracked-files=no']);
  return {
    cpu: cpuModel(),
    cores: os.cpus().length,
    memory: `${Math.round(os.totalmem() / 2 ** 30)} GiB`,
    kernel: `${os.type()} ${os.release()}`,
    system: system(),
    openssh: (text('ssh', ['-V']) || 'unknown').split(',')[0],
    node: process.version,
    kelvane: commit ? `${commit}${dirty ? ' with uncommitted changes' : ''}` : 'unknown',
    workers: process.env.KELVANE_WORKER_THREADS ? `KELVANE_WORKER_THREADS=${process.env.KELVANE_WORKER_THREADS}` : 'default (one per CPU)',
  };
}

module.exports = { describeMachine, load };
