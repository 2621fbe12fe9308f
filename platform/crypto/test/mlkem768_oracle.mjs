// Test oracle for ML-KEM-768: reads lines "d z m" (hex seeds) from the file named by
// argv[2] and, for each, prints "ek dk ct ss rejected" in hex, computed by
// @noble/post-quantum: keygen(d || z), encapsulate(ek, m), and decapsulate of the
// ciphertext with one byte flipped (at index 37 * line mod 1088), i.e. the
// implicit-rejection secret.
import { readFileSync } from 'node:fs';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

const hex = (b) => Buffer.from(b).toString('hex');
const bytes = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim());
const out = [];
lines.forEach((line, n) => {
  const [d, z, m] = line.trim().split(/\s+/).map(bytes);
  const seed = new Uint8Array(64);
  seed.set(d, 0);
  seed.set(z, 32);
  const { publicKey, secretKey } = ml_kem768.keygen(seed);
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, m);
  const bad = Uint8Array.from(cipherText);
  bad[(37 * n) % bad.length] ^= 1;
  const rejected = ml_kem768.decapsulate(bad, secretKey);
  out.push([publicKey, secretKey, cipherText, sharedSecret, rejected].map(hex).join(' '));
});
process.stdout.write(out.join('\n') + '\n');
