'use strict';
// OpenSSH's ssh and sftp programs as clients of the bench. Each run is a whole
// process; its CPU is what bash's `times` reports for its children (ssh, or sftp and
// the ssh it starts). Runs on the main process.

const fs = require('node:fs');
const path = require('node:path');
const { timedBash, timedRun } = require('../lib/children');

// Standard output to $DST (/dev/null, where the node clients write theirs too); ssh
// exits 0 only once the remote command has and all it wrote has been written here.
const SUNK = '"$@" </dev/null >"$DST"; s=$?; times >&2; exit $s';
// Standard input from $SRC, standard output (a short text) to the bench.
const FED = '"$@" <"$SRC"; s=$?; times >&2; exit $s';

function options(ctx, cipher) {
  return [
    '-F', '/dev/null', '-i', ctx.keyPath, '-o', 'IdentitiesOnly=yes', '-o', 'BatchMode=yes',
    '-o', `Ciphers=${cipher}`, '-o', 'KexAlgorithms=curve25519-sha256', '-o', 'HostKeyAlgorithms=ssh-ed25519',
    '-o', 'Compression=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'StrictHostKeyChecking=no', '-o', 'LogLevel=ERROR',
  ];
}

const ssh = (ctx, cipher, command) => ['ssh', ...options(ctx, cipher), '-p', String(ctx.port), `${ctx.user}@${ctx.host}`, command];

function checkCount(what, stdout, bytes) {
  if (Number(stdout) !== bytes) throw new Error(`OpenSSH ${what}: ${stdout.trim()} bytes of ${bytes}`);
}

async function execDownload(ctx, { cipher, bytes, timeoutMs }) {
  return timedBash(SUNK, ssh(ctx, cipher, `head -c ${bytes} /dev/zero`), { env: { DST: '/dev/null' }, timeoutMs });
}

async function execUpload(ctx, { cipher, bytes, source, timeoutMs }) {
  const r = await timedBash(FED, ssh(ctx, cipher, 'wc -c'), { env: { SRC: source }, timeoutMs });
  checkCount('upload', r.stdout, bytes);
  return r;
}

// The same processes with nothing to carry: their time and CPU are taken off the runs'.
const execDownloadBaseline = (ctx, { cipher, timeoutMs }) => execDownload(ctx, { cipher, bytes: 0, timeoutMs });
const execUploadBaseline = (ctx, { cipher, timeoutMs }) =>
  execUpload(ctx, { cipher, bytes: 0, source: '/dev/null', timeoutMs });

let batches = 0;
function sftp(ctx, { cipher, commands, timeoutMs }) {
  const batch = path.join(ctx.work, `batch-${++batches}`);
  fs.writeFileSync(batch, commands.map((c) => `${c}\n`).join(''));
  const args = ['sftp', '-q', '-b', batch, ...options(ctx, cipher), '-P', String(ctx.port), `${ctx.user}@${ctx.host}`];
  return timedBash(FED, args, { env: { SRC: '/dev/null' }, timeoutMs }).finally(() => fs.rmSync(batch, { force: true }));
}

const sftpGet = (ctx, { cipher, remote, local, timeoutMs }) => sftp(ctx, { cipher, commands: [`get ${remote} ${local}`], timeoutMs });
const sftpPut = (ctx, { cipher, local, remote, timeoutMs }) => sftp(ctx, { cipher, commands: [`put ${local} ${remote}`], timeoutMs });
const sftpBaseline = (ctx, { cipher, timeoutMs }) => sftp(ctx, { cipher, commands: ['pwd'], timeoutMs });

// connect + auth + exec `true` + close, as one whole process.
const connect = (ctx, { cipher, timeoutMs }) => timedRun('ssh', ssh(ctx, cipher, 'true').slice(1), { timeoutMs });

module.exports = { execDownload, execUpload, execDownloadBaseline, execUploadBaseline, sftpGet, sftpPut, sftpBaseline, connect };
