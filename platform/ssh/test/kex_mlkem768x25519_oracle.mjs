// Test oracle: the server side of mlkem768x25519-sha256, computed with
// @noble/post-quantum's ML-KEM-768 and Node's X25519. Reads C_INIT (hex) from the file
// named by argv[2]; prints S_REPLY and K = SHA-256(ML-KEM secret || X25519 secret), in hex.
import { createHash, createPublicKey, diffieHellman, generateKeyPairSync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

const cInit = Buffer.from(readFileSync(process.argv[2], 'utf8').trim(), 'hex');
if (cInit.length !== 1184 + 32) throw new Error(`C_INIT of ${cInit.length} bytes`);
const ek = new Uint8Array(cInit.subarray(0, 1184));
const clientX = cInit.subarray(1184);

const { cipherText, sharedSecret } = ml_kem768.encapsulate(ek);
const { publicKey, privateKey } = generateKeyPairSync('x25519');
const peer = createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: clientX.toString('base64url') }, format: 'jwk' });
const classic = diffieHellman({ privateKey, publicKey: peer });
const serverX = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');

const k = createHash('sha256').update(sharedSecret).update(classic).digest();
const sReply = Buffer.concat([Buffer.from(cipherText), serverX]);
process.stdout.write(`${sReply.toString('hex')} ${k.toString('hex')}\n`);
