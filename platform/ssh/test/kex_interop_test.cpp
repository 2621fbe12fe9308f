/*
 * Runs this library's key exchange and packet code against live servers spawned on loopback. Peer
 * owns a temporary directory, the server process and a client key. Sshd writes a configuration and
 * picks a random free port, while Ssh2Server learns its port from the first line the node script
 * prints. Each suite starts one server in SetUpTestSuite and shares it through a global pointer.
 * MiniClient holds one connection and must be driven in order: construction exchanges
 * identification lines, key_exchange installs keys, service_request makes the first encrypted
 * round trip, and authenticate switches on delayed compression.
 */
#include "ssh/kex.hpp"

// The transport crypto against a real OpenSSH server: a minimal client made of this
// library's parts (key exchange, exchange hash, key derivation, packet sealer/opener)
// runs each key exchange, cipher and MAC that sshd speaks, up to the first encrypted
// round trip; with public-key authentication it also runs delayed zlib compression and
// a re-key under it. Skipped when sshd is not installed or the test does not run as root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "crypto/pkey.hpp"
#include "crypto/random.hpp"
#include "crypto_test_util.hpp"
#include "keys/base64.hpp"
#include "ssh/keys_derive.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_opener.hpp"
#include "ssh/packet_sealer.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

// SetUpTestSuite starts sshd only when this path is executable and the test runs as root.
constexpr const char* kSshd = "/usr/sbin/sshd";

int dial_port(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Tests a port by binding to it on loopback and closing the socket at once, so the server can bind
// it afterwards.
bool port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A server process on loopback in a temporary directory with an ed25519 host key (and a
// client key the server accepts for root), stopped by its pid.
class Peer {
 public:
  // Makes the directory from the mkdtemp template and an ed25519 host key without passphrase. A
  // failure is kept in error_, which derived constructors and fixtures check before going on.
  Peer() {
    char tmpl[] = "/tmp/kv-interop-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string out;
    if (!test::run_command("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/host_key 2>&1", out))
      error_ = "ssh-keygen failed: " + out;
    client_key_ = crypto::PKey::generate(crypto::RawKeyType::Ed25519);
  }
  // Closes the child's stdin pipe, then sends SIGTERM and waits so the process is reaped before
  // its directory is removed.
  virtual ~Peer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::string out;
    test::run_command("rm -rf " + dir_, out);
  }

  const std::string& error() const { return error_; }
  int dial() const { return dial_port(port_); }
  // At most the last 3000 characters of peer.log, appended to failure messages.
  std::string log() const {
    std::ifstream in(dir_ + "/peer.log");
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
  }
  // The SSH public key blob: string key type, then string raw key. It goes base64-encoded into
  // authorized_keys and as-is into the authentication request and its signed data, so both must
  // match.
  std::vector<std::uint8_t> client_blob() const {
    wire::Writer w;
    w.string(std::string_view("ssh-ed25519")).string(client_key_.raw_public());
    return w.take();
  }
  const crypto::PKey& client_key() const { return client_key_; }

 protected:
  // Runs argv in its own session; its stdout is read for the port when port_ is 0 yet.
  void start(const std::vector<std::string>& argv) {
    // out carries the child's stdout back for the port line; in becomes the child's stdin, and the
    // parent keeps its write end until the destructor.
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) {
      error_ = "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The child gets its own session, stdin and stdout on the pipes and stderr in peer.log; if
      // execvp fails it exits with 127 without running the parent's cleanup.
      setsid();
      int log = open((dir_ + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(log, 2);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    // Only a peer without a preset port reads one line from stdout. atoi yields 0 for a line
    // without digits, and then the dial loop never connects and the start is reported as failed.
    if (port_ == 0) {
      std::string line;
      char c;
      while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
      port_ = atoi(line.c_str());
    }
    close(out[0]);
    // Polls up to 100 times at 50 ms, about 5 s, until a connection succeeds; the probe connection
    // is closed at once.
    for (int i = 0; i < 100; ++i) {
      int fd = port_ > 0 ? dial() : -1;
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "the peer did not start: " + log();
  }

  // dir_ holds the server's files and log; error_ stays empty while setup succeeds.
  std::string dir_;
  std::string error_;
  // port_ is 0 until chosen or read, pid_ is -1 until a child is forked, and stdin_fd_ is -1 until
  // the pipe end is kept.
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  crypto::PKey client_key_;
};

// sshd with every algorithm it can speak enabled; each client picks one.
class Sshd : public Peer {
 public:
  // Returns at once if the base constructor failed, leaving error_ for the fixture to report.
  Sshd() {
    if (!error_.empty()) return;
    // Authorizes the client key for root, which PermitRootLogin prohibit-password allows by key
    // only.
    std::ofstream(dir_ + "/authorized_keys") << "ssh-ed25519 " << keys::base64_encode(client_blob()) << "\n";
    mkdir("/run/sshd", 0755);
    // Up to 20 random ports from 20000 to 31999, seeded by pid and time, until one binds.
    std::mt19937 rng(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      const int port = 20000 + static_cast<int>(rng() % 12000);
      if (port_free(port)) port_ = port;
    }
    // The + lines add legacy ciphers, exchanges and MACs to sshd's defaults so each can be chosen;
    // DEBUG1 logging fills the log shown on failure.
    std::ofstream(dir_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_ << "/host_key\nPidFile none\n"
        << "UsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\nAuthorizedKeysFile " << dir_
        << "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "Compression yes\nLogLevel DEBUG1\n"
        << "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc\n"
        << "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1\n"
        << "MACs +hmac-sha1,hmac-sha1-etm@openssh.com\n";
    // -D keeps sshd in the foreground, so pid_ is sshd itself and SIGTERM stops it.
    start({kSshd, "-D", "-f", dir_ + "/sshd_config", "-E", dir_ + "/peer.log"});
  }
};

// The npm package ssh2's server (ssh2_peer.mjs).
class Ssh2Server : public Peer {
 public:
  Ssh2Server() {
    if (!error_.empty()) return;
    // The script gets the host key path and prints its port on stdout, which start reads because
    // port_ is still 0.
    start({"node", std::string(KV_SOURCE_DIR) + "/platform/ssh/test/ssh2_peer.mjs", dir_ + "/host_key"});
  }
};

// One server per suite, created in SetUpTestSuite and deleted in TearDownTestSuite; null makes the
// suite's tests skip.
Peer* g_sshd = nullptr;
Peer* g_ssh2 = nullptr;

class Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() == 0 && access(kSshd, X_OK) == 0) g_sshd = new Sshd();
  }
  static void TearDownTestSuite() {
    delete g_sshd;
    g_sshd = nullptr;
  }
  void SetUp() override {
    if (!g_sshd) GTEST_SKIP() << "needs root and " << kSshd;
    // A server that failed to start fails each test with its reason instead of skipping.
    if (!g_sshd->error().empty()) FAIL() << g_sshd->error();
  }
};

class InteropSsh2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test::have_node()) g_ssh2 = new Ssh2Server();
  }
  static void TearDownTestSuite() {
    delete g_ssh2;
    g_ssh2 = nullptr;
  }
  void SetUp() override {
    if (!g_ssh2) GTEST_SKIP() << "needs node";
    if (!g_ssh2->error().empty()) FAIL() << g_ssh2->error();
  }
};

// One algorithm per slot, used for both directions; compression defaults to none.
struct Choice {
  std::string_view kex, cipher, mac, compression = "none";
};

// A client just big enough to reach encrypted messages.
class MiniClient {
 public:
  // Sends the identification line with CRLF but keeps it without, as H uses it. Server bytes are
  // read one at a time, lines before one starting with SSH- are skipped, and a trailing CR is
  // dropped.
  explicit MiniClient(const Peer& sshd) : sshd_(sshd), fd_(sshd.dial()) {
    if (fd_ < 0) throw std::runtime_error("connect failed");
    const std::string ours = "SSH-2.0-kvtest_1.0";
    write_all(test::bytes_of(ours + "\r\n"));
    client_id_ = ours;
    std::string line;
    for (;;) {
      std::uint8_t c;
      if (read(fd_, &c, 1) != 1) throw std::runtime_error("no identification");
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("SSH-", 0) == 0) break;
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    server_id_ = line;
  }
  ~MiniClient() { close(fd_); }

  // Seals with whatever keys sealer_ holds, none before the first NEWKEYS.
  void send(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> wire;
    sealer_.seal(payload, wire);
    write_all(wire);
  }

  // Returns the next complete packet's payload, skipping IGNORE and DEBUG. Otherwise it reads at
  // least 4096 bytes, or more if the opener wants more. End of stream, an error or the receive
  // timeout throw.
  std::vector<std::uint8_t> recv() {
    for (;;) {
      if (auto p = opener_.next()) {
        const std::uint8_t msg = p->payload.empty() ? 0 : p->payload[0];
        if (msg == 2 || msg == 4) continue;  // IGNORE, DEBUG
        return std::vector<std::uint8_t>(p->payload.begin(), p->payload.end());
      }
      auto room = opener_.prepare(std::max<std::size_t>(opener_.wanted(), 4096));
      ssize_t n = read(fd_, room.data(), room.size());
      if (n <= 0) throw std::runtime_error("connection ended");
      opener_.commit(static_cast<std::size_t>(n));
    }
  }

  // A DISCONNECT (1) becomes an exception with its reason code and text unless 1 was expected; any
  // other type mismatch throws, reporting -1 for an empty payload.
  std::vector<std::uint8_t> expect(std::uint8_t message) {
    auto p = recv();
    if (!p.empty() && p[0] == 1 && message != 1) {
      wire::Reader r(p);
      r.u8();
      const std::uint32_t code = r.u32();
      throw std::runtime_error("disconnected (" + std::to_string(code) + "): " + std::string(r.text()));
    }
    if (p.empty() || p[0] != message)
      throw std::runtime_error("expected message " + std::to_string(message) + ", got " +
                               std::to_string(p.empty() ? -1 : p[0]));
    return p;
  }

  // One key exchange, first or later, up to both NEWKEYS.
  void key_exchange(const Choice& c) {
    // KEXINIT: type 20 and a 16-byte random cookie. Then the chosen exchange plus the strict-kex
    // marker, host key, cipher, MAC and compression lists for each direction, and two empty
    // language lists. The bytes are kept for H.
    wire::Writer ki;
    ki.u8(20).raw(crypto::random_vector(16));
    std::vector<std::string> kex = {std::string(c.kex), std::string(names::kStrictKexClient)};
    ki.name_list(kex);
    for (auto list : {std::string("ssh-ed25519"), std::string(c.cipher), std::string(c.cipher), std::string(c.mac),
                      std::string(c.mac), std::string(c.compression), std::string(c.compression), std::string(),
                      std::string()}) {
      ki.string(std::string_view(list));
    }
    // first_kex_packet_follows false and the reserved 0.
    ki.boolean(false).u32(0);
    std::vector<std::uint8_t> client_kexinit = ki.take();
    send(client_kexinit);
    std::vector<std::uint8_t> server_kexinit = expect(20);
    // The strict marker is looked for only in the first server KEXINIT, after its type byte and
    // 16-byte cookie.
    if (first_) {
      wire::Reader r(server_kexinit);
      r.raw(17);
      for (const auto& n : r.name_list())
        if (n == names::kStrictKexServer) strict_ = true;
    }

    auto method = make_key_exchange(c.kex);
    // Group exchange needs request and group before client_init can produce e.
    if (method->group_exchange()) {
      send(method->gex_request());
      method->gex_group(expect(kMsgKexGexGroup));
    }
    send(method->client_init());
    ExchangeIds ids{client_id_, server_id_, client_kexinit, server_kexinit};
    KexOutput out = method->server_reply(expect(method->reply_message()), ids);
    check_host_signature(out);
    // The session id is H of the first exchange and stays the same through every re-key.
    if (session_id_.empty()) session_id_ = out.exchange_hash;

    const DirectionAlgorithms c2s{c.cipher, c.mac, c.compression}, s2c{c.cipher, c.mac, c.compression};
    NewKeys keys = derive_new_keys(out.hash, out.shared_secret, out.exchange_hash, session_id_, c2s, s2c);
    const std::vector<std::uint8_t> newkeys = {21};
    // Outgoing keys are installed right after our NEWKEYS and incoming ones only after the
    // server's, since each side switches at its own NEWKEYS. Under strict kex both sequence
    // numbers restart at 0 here.
    send(newkeys);
    sealer_.install(c2s, keys.client_to_server);
    if (strict_) sealer_.reset_sequence();
    expect(21);
    opener_.install(s2c, keys.server_to_client);
    if (strict_) opener_.reset_sequence();
    first_ = false;
  }

  // SERVICE_REQUEST "ssh-userauth" and its SERVICE_ACCEPT: the first encrypted round trip.
  void service_request() {
    // Service request 5; the reply must be service accept 6 naming the same service.
    wire::Writer w;
    w.u8(5).string(std::string_view("ssh-userauth"));
    send(w.bytes());
    auto accept = expect(6);
    wire::Reader r(accept);
    r.u8();
    if (r.text() != "ssh-userauth") throw std::runtime_error("wrong service accepted");
  }

  void authenticate() {
    // Signed data: session id, USERAUTH_REQUEST 50, user, service, method, TRUE for a signature,
    // key type and blob. The request sent repeats these without the session id and adds the
    // signature blob.
    wire::Writer signed_data;
    signed_data.string(session_id_).u8(50).string(std::string_view("root")).string(std::string_view("ssh-connection"));
    signed_data.string(std::string_view("publickey")).boolean(true).string(std::string_view("ssh-ed25519"));
    signed_data.string(sshd_.client_blob());
    auto sig = sshd_.client_key().sign(std::nullopt, signed_data.bytes());
    wire::Writer sig_blob;
    sig_blob.string(std::string_view("ssh-ed25519")).string(sig);
    wire::Writer req;
    req.u8(50).string(std::string_view("root")).string(std::string_view("ssh-connection"));
    req.string(std::string_view("publickey")).boolean(true).string(std::string_view("ssh-ed25519"));
    req.string(sshd_.client_blob()).string(sig_blob.bytes());
    send(req.bytes());
    expect(52);  // USERAUTH_SUCCESS
    sealer_.enable_delayed_compression();
    opener_.enable_delayed_compression();
  }

  // A global request the server refuses, answered by REQUEST_FAILURE; other global
  // requests of the server (hostkeys-00@openssh.com) are passed over.
  void refused_global_request() {
    wire::Writer w;
    // Global request 80 with want_reply set. The loop waits for REQUEST_FAILURE 82, passes over
    // the server's own requests and throws on anything else.
    w.u8(80).string(std::string_view("kvtest@example.com")).boolean(true);
    send(w.bytes());
    for (;;) {
      auto p = recv();
      if (p[0] == 82) return;
      if (p[0] != 80) throw std::runtime_error("unexpected message " + std::to_string(p[0]));
    }
  }

  bool strict() const { return strict_; }
  bool compressing() const { return sealer_.compressing() && opener_.decompressing(); }

 private:
  // Both blobs are string type then string data. The host signature must verify over H with the
  // host key from the reply, which ties our H to the server's.
  void check_host_signature(const KexOutput& out) {
    wire::Reader k(out.host_key);
    if (k.text() != "ssh-ed25519") throw std::runtime_error("host key type");
    auto pub = crypto::PKey::from_raw_public(crypto::RawKeyType::Ed25519, k.bytes());
    wire::Reader s(out.signature);
    if (s.text() != "ssh-ed25519") throw std::runtime_error("signature type");
    if (!pub.verify(std::nullopt, s.bytes(), out.exchange_hash))
      throw std::runtime_error("host signature over H does not verify");
  }

  // Loops over partial sends; MSG_NOSIGNAL makes a closed socket return an error instead of
  // raising SIGPIPE.
  void write_all(std::span<const std::uint8_t> b) {
    while (!b.empty()) {
      ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("write failed");
      b = b.subspan(static_cast<std::size_t>(n));
    }
  }

  // The peer must outlive the client; its key signs the authentication request.
  const Peer& sshd_;
  int fd_;
  std::string client_id_, server_id_;
  PacketSealer sealer_;
  PacketOpener opener_;
  std::vector<std::uint8_t> session_id_;
  // strict_ is set from the first KEXINIT and kept for re-keys.
  bool strict_ = false;
  bool first_ = true;
};

// One connection per choice: key exchange then service request. Any exception becomes a test
// failure carrying the server log. Both servers are expected to agree to strict kex.
void run(const Peer& peer, const Choice& c) {
  SCOPED_TRACE(std::string(c.kex) + " " + std::string(c.cipher) + " " + std::string(c.mac) + " " +
               std::string(c.compression));
  try {
    MiniClient client(peer);
    client.key_exchange(c);
    client.service_request();
    EXPECT_TRUE(client.strict());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << peer.log();
  }
}

// Every key exchange sshd speaks (all but group15/17 and the ML-KEM hybrid): the server's
// signature over our H verifies, and our derived keys match its own.
TEST_F(Interop, EveryKeyExchange) {
  for (auto kex : names::kex_algorithms()) {
    if (kex == "none" || kex == "mlkem768x25519-sha256" || kex == "diffie-hellman-group15-sha512" ||
        kex == "diffie-hellman-group17-sha512")
      continue;
    run(*g_sshd, {kex, names::kChacha20Poly1305, "none"});
  }
}

// Every cipher with every MAC (one MAC for the AEAD ciphers, which ignore it).
TEST_F(Interop, EveryCipherAndMac) {
  for (auto cipher : names::ciphers()) {
    if (cipher == "clear" || cipher == "none") continue;
    for (auto mac : names::macs()) {
      if (mac == "none") continue;
      // AEAD ciphers are tried with one MAC only.
      if (find_cipher(cipher)->aead && mac != "hmac-sha2-256") continue;
      run(*g_sshd, {"curve25519-sha256", cipher, mac});
    }
  }
}

// zlib@openssh.com starts on both sides after the authentication success; a re-key keeps
// it running (both sides restart their streams at NEWKEYS).
TEST_F(Interop, DelayedCompressionAndRekey) {
  for (auto cipher : {names::kChacha20Poly1305, std::string_view("aes128-ctr")}) {
    const Choice c{"curve25519-sha256", cipher, names::kHmacSha256Etm, names::kZlibDelayed};
    SCOPED_TRACE(cipher);
    try {
      MiniClient client(*g_sshd);
      client.key_exchange(c);
      client.service_request();
      // Compression must be off before authentication and on after; the global request after each
      // re-key shows both streams still agree.
      EXPECT_FALSE(client.compressing());
      client.authenticate();
      EXPECT_TRUE(client.compressing());
      client.refused_global_request();
      client.key_exchange(c);
      client.refused_global_request();
      client.key_exchange({"ecdh-sha2-nistp256", cipher, names::kHmacSha256Etm, names::kZlibDelayed});
      client.refused_global_request();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << g_sshd->log();
    }
  }
}

// What sshd cannot do: the group15/17 exchanges and "zlib" from the first NEWKEYS on
// (the service request and its answer travel compressed). The other exchanges once more
// against a second implementation, but for the group exchange: ssh2's server refuses it.
TEST_F(InteropSsh2, GroupsAndCompressionSshdLacks) {
  for (auto kex : names::kex_algorithms()) {
    // Group exchange is skipped because ssh2's server refuses it.
    if (kex == "none" || kex == "mlkem768x25519-sha256" || find_kex(kex)->kind == KexKind::DhGroupExchange) continue;
    run(*g_ssh2, {kex, "aes256-ctr", names::kHmacSha512Etm});
  }
  // Plain zlib starts at the first NEWKEYS, so the service request already travels compressed.
  run(*g_ssh2, {"curve25519-sha256", names::kChacha20Poly1305, "none", "zlib"});
  run(*g_ssh2, {"curve25519-sha256", "aes128-cbc", "hmac-sha1", "zlib"});
  run(*g_ssh2, {"ecdh-sha2-nistp384", names::kAes128Gcm, "none", "zlib"});
}

}  // namespace
}  // namespace kv::ssh
