'use strict';
// A first look at the two addons: load them, list the algorithm names kelvane can put
// into a connection's preferences, and ask quorrel for this process's working directory.
// Run with `npm run example` (which sets up and builds first).

const path = require('node:path');

const build = path.join(__dirname, '..', 'build');
const kelvane = require(path.join(build, 'kelvane.node'));
const quorrel = require(path.join(build, 'quorrel.node'));

const lists = {
  'key exchange': kelvane.supportedKexAlgorithms(),
  'host and user key types': kelvane.supportedKeyTypes(),
  ciphers: kelvane.supportedCiphers(),
  MACs: kelvane.supportedMacs(),
  compression: kelvane.supportedCompressionAlgorithms(),
};
for (const [what, names] of Object.entries(lists)) {
  console.log(`${what} (${names.length}):`);
  for (const name of names) console.log(`  ${name}`);
}

console.log(`\nworking directory of pid ${process.pid}: ${quorrel.getWorkingDirectoryFromPID(process.pid)}`);
