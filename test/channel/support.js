'use strict';
// Shared by the channel tests: what the connect callbacks recorded for one channel, and
// waiting until it satisfies a condition.

const { sleep } = require('../client/support');

// The bytes of every `kind` event ('data' or 'extendedData') of channel `id`, joined.
function bytesOf(events, id, kind = 'data') {
  const parts = events.of(kind).filter(([i]) => i === id).map((args) => Buffer.from(args[args.length - 1]));
  return Buffer.concat(parts);
}

const textOf = (events, id, kind) => bytesOf(events, id, kind).toString();

// Resolves with check()'s first truthy value; rejects after `ms` with `what`.
async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// The text of channel `id` once it matches `pattern`.
const outputMatching = (events, id, pattern, kind = 'data', ms) =>
  until(() => pattern.test(textOf(events, id, kind)) && textOf(events, id, kind), `${pattern} on channel ${id}`, ms);

module.exports = { bytesOf, textOf, until, outputMatching };
