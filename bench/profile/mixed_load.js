'use strict';
// RSS after a mixed load: eight sessions each doing exec downloads (1-20 MiB) and SFTP
// writes and reads (1 B-8 MiB) for 40 s (BENCH_MIXED_S to change), then disconnected and
// collected. One JSON line out: RSS before, at the peak, and after it all drained.

const fs = require('node:fs');
const path = require('node:path');
const { context, load } = require('./session');

const MiB = 1 << 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rss = () => process.memoryUsage().rss / MiB;

async function settled() {
  for (let i = 0; i < 3; i++) {
    await sleep(300);
    global.gc();
  }
  await sleep(500);
  return rss();
}

async function main() {
  const ctx = context();
  const { kelvane, open, exec } = load(ctx);
  const seconds = Number(process.env.BENCH_MIXED_S || 40);
  const before = await settled();
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const end = Date.now() + seconds * 1000;
  let peak = 0;
  const sessions = await Promise.all(Array.from({ length: 8 }, () => open()));
  await Promise.all(sessions.map(async (s, n) => {
    const sftp = await (await s.client.channelOpenSession()).activateSftp();
    const remote = path.join('/tmp', `kelvane-mixed-${process.pid}-${n}`);
    while (Date.now() < end) {
      const mb = 1 + Math.floor(random() * 20);
      const got = await exec(s, `head -c ${mb * MiB} /dev/zero`);
      if (got !== mb * MiB) throw new Error(`downloaded ${got} of ${mb * MiB}`);
      const size = Math.max(1, Math.floor(random() ** 3 * 8 * MiB));
      const data = Buffer.alloc(size, n);
      const w = await sftp.open(remote, kelvane.OPEN_WRITE | kelvane.OPEN_CREATE | kelvane.OPEN_TRUNCATE);
      await w.writeAll(data);
      await w.shutdown();
      const r = await sftp.open(remote, kelvane.OPEN_READ);
      let read = 0;
      for (;;) {
        const chunk = await r.read(MiB);
        if (chunk.length === 0) break;
        read += chunk.length;
      }
      await r.shutdown();
      if (read !== size) throw new Error(`read ${read} of ${size}`);
      peak = Math.max(peak, rss());
    }
    await sftp.removeFile(remote).catch(() => {});
  }));
  await Promise.all(sessions.map((s) => s.close()));
  sessions.length = 0;
  const after = await settled();
  console.log(JSON.stringify({ 'RSS before MiB': before, 'RSS peak MiB': peak, 'RSS after MiB': after }));
}

main().then(() => process.exit(0), (e) => (console.error(e), process.exit(1)));
