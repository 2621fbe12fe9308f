// A black-box SSH server for the transport crypto tests: the npm package ssh2's server,
// offering every key exchange, cipher, MAC and compression it has (it speaks the
// diffie-hellman-group15/17-sha512 exchanges and pre-authentication "zlib" that sshd does
// not). Refuses every authentication. Prints its port; exits when stdin closes.
import { readFileSync } from 'node:fs';
import ssh2 from 'ssh2';

const server = new ssh2.Server(
  {
    hostKeys: [readFileSync(process.argv[2])],
    algorithms: {
      kex: [
        'curve25519-sha256', 'curve25519-sha256@libssh.org', 'ecdh-sha2-nistp256', 'ecdh-sha2-nistp384',
        'ecdh-sha2-nistp521', 'diffie-hellman-group-exchange-sha256', 'diffie-hellman-group-exchange-sha1',
        'diffie-hellman-group14-sha256', 'diffie-hellman-group14-sha1', 'diffie-hellman-group15-sha512',
        'diffie-hellman-group16-sha512', 'diffie-hellman-group17-sha512', 'diffie-hellman-group18-sha512',
        'diffie-hellman-group1-sha1',
      ],
      cipher: [
        'chacha20-poly1305@openssh.com', 'aes128-gcm@openssh.com', 'aes256-gcm@openssh.com', 'aes128-ctr',
        'aes192-ctr', 'aes256-ctr', 'aes128-cbc', 'aes192-cbc', 'aes256-cbc',
      ],
      hmac: [
        'hmac-sha2-256-etm@openssh.com', 'hmac-sha2-512-etm@openssh.com', 'hmac-sha1-etm@openssh.com',
        'hmac-sha2-256', 'hmac-sha2-512', 'hmac-sha1',
      ],
      compress: ['none', 'zlib', 'zlib@openssh.com'],
    },
  },
  (client) => {
    client.on('authentication', (ctx) => ctx.reject());
    client.on('error', () => {});
  },
);
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
