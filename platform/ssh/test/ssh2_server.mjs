// A scripted SSH server for the session tests, on the npm package ssh2's server (a
// black-box peer): it offers every key exchange, cipher, MAC and compression it has, so
// it speaks what sshd lacks (diffie-hellman-group15/17-sha512, pre-authentication
// "zlib"), and it scripts logins sshd cannot produce.
//   password "pw" is accepted; "none" is refused naming password and keyboard-interactive;
//   keyboard-interactive asks "Code: " (echo on), then, for the answer "42", sends an
//   information request without prompts and accepts its (empty) answer;
//   exec answers "ran <command>" and exit status 0; exec "open-unasked" instead opens an
//   x11 and a forwarded-tcpip channel that nobody asked for and answers with how the
//   client took each ("x11 refused forwarded-tcpip refused").
// Usage: node ssh2_server.mjs <host key file>. Prints its port; exits when stdin closes.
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
    client.on('error', () => {});
    client.on('authentication', (ctx) => {
      if (ctx.method === 'password' && ctx.password === 'pw') return ctx.accept();
      if (ctx.method === 'keyboard-interactive') {
        return ctx.prompt([{ prompt: 'Code: ', echo: true }], 'Title', 'Say the code', (answers) => {
          if (answers[0] !== '42') return ctx.reject(['password']);
          ctx.prompt([], (more) => (more.length === 0 ? ctx.accept() : ctx.reject()));
        });
      }
      ctx.reject(['password', 'keyboard-interactive']);
    });
    client.on('ready', () => {
      client.on('session', (accept) => {
        const session = accept();
        session.on('exec', (accept, reject, info) => {
          const stream = accept();
          if (info.command === 'open-unasked') {
            const outcome = (name) => new Promise((resolve) => {
              const done = (err, channel) => {
                if (channel) channel.close();
                resolve(`${name} ${err ? 'refused' : 'accepted'}`);
              };
              if (name === 'x11') client.x11('127.0.0.1', 6010, done);
              else client.forwardOut('127.0.0.1', 8022, '127.0.0.1', 40000, done);
            });
            Promise.all(['x11', 'forwarded-tcpip'].map(outcome)).then((lines) => {
              stream.write(`${lines.join(' ')}\n`);
              stream.exit(0);
              stream.end();
            });
            return;
          }
          stream.write(`ran ${info.command}\n`);
          stream.exit(0);
          stream.end();
        });
      });
    });
  },
);
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
