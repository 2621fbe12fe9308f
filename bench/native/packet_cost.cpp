// The CPU cost of protecting one packet, against OpenSSL's own cost for the same bytes:
// for chacha20-poly1305@openssh.com and aes128-gcm@openssh.com, sealing and opening one
// packet that carries `payload` bytes (the packet layer's protections, as the session
// uses them), and OpenSSL alone over a packet's bytes: ChaCha20, Poly1305, its
// ChaCha20-Poly1305 (RFC 8439) and AES-128-GCM, each as `openssl speed -evp` runs it
// (a new IV, the data, the tag). One thread, CPU time (not wall-clock); each figure is
// the least of `rounds` rounds of at least `millis` ms each, the rounds of all figures
// interleaved: other load on a shared machine (a busy sibling hyperthread, a cache
// emptied by another process) only ever adds to a round.
//
//   packet_cost [payload bytes, 32768] [rounds, 20] [millis, 50]
//
// Prints one JSON object: { "payload": N, "packet": M, "micros": { name: µs per packet } }.
// Used by bench/workloads/cipher.js.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/cipher.hpp"
#include "crypto/hmac.hpp"
#include "crypto/random.hpp"
#include "ssh/keys_derive.hpp"
#include "ssh/packet_protection.hpp"
#include "wire/endian.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Bytes random(std::size_t n) {
  Bytes b(n);
  kv::crypto::random_bytes(b);
  return b;
}

// A packet as the sealer lays it out for `payload` bytes and a block of 8 or 16 with the
// length outside the padded body: [length][padding length][payload][padding], the tag after.
struct Packet {
  Bytes bytes;
  std::size_t length = 0;  // 4 + packet_length: what the protection seals
  Packet(std::size_t payload, std::size_t block) {
    std::size_t padding = block - (1 + payload) % block;
    if (padding < 4) padding += block;
    const std::size_t packet_length = 1 + payload + padding;
    length = 4 + packet_length;
    bytes = random(length + 16);
    kv::wire::store_u32(bytes.data(), static_cast<std::uint32_t>(packet_length));
    bytes[4] = static_cast<std::uint8_t>(padding);
  }
  std::span<std::uint8_t> packet() { return std::span(bytes).first(length); }
  std::span<std::uint8_t> tag() { return std::span(bytes).subspan(length, 16); }
};

struct Protections {
  std::unique_ptr<kv::ssh::PacketProtection> seal, open;
};

Protections protections(std::string_view cipher, std::size_t key_len, std::size_t iv_len) {
  kv::ssh::DirectionKeys keys;
  keys.key = random(key_len);
  keys.iv = random(iv_len);
  const kv::ssh::DirectionAlgorithms algorithms{cipher, "hmac-sha2-256", "none"};
  return {kv::ssh::make_protection(kv::ssh::ProtectionRole::Seal, algorithms, keys),
          kv::ssh::make_protection(kv::ssh::ProtectionRole::Open, algorithms, keys)};
}

// One packet through OpenSSL's AEAD as `openssl speed -evp` does it: IV, data, tag.
class OpensslAead {
 public:
  OpensslAead(const char* name, std::size_t key_len)
      : ctx_(name, kv::crypto::CipherDirection::Encrypt, random(key_len), random(12)), iv_(random(12)) {}
  void run(std::span<std::uint8_t> data, std::span<std::uint8_t> tag) {
    ctx_.set_iv(iv_);
    ctx_.update(data, data);
    ctx_.finish();
    ctx_.get_tag(tag);
  }

 private:
  kv::crypto::CipherCtx ctx_;
  Bytes iv_;
};

void fail(const char* what) {
  std::fprintf(stderr, "packet_cost: %s\n", what);
  std::exit(1);
}

// Opening needs a packet sealed with the same sequence number: each run seals one and
// opens it (back to its plaintext), and the sealing alone is subtracted afterwards.
void seal_open(Protections& p, Packet& k, std::uint32_t& n) {
  p.seal->seal(n, k.packet(), k.tag());
  if (p.open->open_length(n, k.packet().first(4)) + 4 != k.length) fail("open_length");
  if (!p.open->open(n, k.packet(), k.tag())) fail("open");
  // chacha20-poly1305 leaves the length field as it came; the next seal wants it clear.
  kv::wire::store_u32(k.bytes.data(), static_cast<std::uint32_t>(k.length - 4));
  ++n;
}

using Work = std::map<std::string, std::function<void()>>;

// One round of one figure: µs per run over at least `min_seconds` of CPU time.
double micros_per_run(const std::function<void()>& run, double min_seconds) {
  long n = 0;
  const double t0 = cpu_seconds();
  double t = t0;
  while (t - t0 < min_seconds) {
    for (int i = 0; i < 64; ++i) run();
    n += 64;
    t = cpu_seconds();
  }
  return (t - t0) * 1e6 / static_cast<double>(n);
}

// Every figure's rounds, after a warm-up; the rounds of all figures interleaved.
std::map<std::string, std::vector<double>> measure(const Work& work, int rounds, double min_seconds) {
  std::map<std::string, std::vector<double>> micros;
  for (const auto& [name, run] : work)
    for (int i = 0; i < 100; ++i) run();  // warm-up
  for (int r = 0; r < rounds; ++r) {
    for (const auto& [name, run] : work) micros[name].push_back(micros_per_run(run, min_seconds));
  }
  return micros;
}

// The least round of each figure; opening alone: the least pair less the least sealing.
std::map<std::string, double> figures(const std::map<std::string, std::vector<double>>& micros) {
  std::map<std::string, double> out;
  for (const auto& [name, values] : micros) out[name] = *std::min_element(values.begin(), values.end());
  for (const char* cipher : {"chacha20-poly1305", "aes128-gcm"}) {
    const std::string c(cipher);
    out[c + " open"] = out[c + " seal+open"] - out[c + " seal"];
    out.erase(c + " seal+open");
  }
  return out;
}

void print_json(std::size_t payload, std::size_t packet, const std::map<std::string, double>& out) {
  std::printf("{\"payload\": %zu, \"packet\": %zu, \"micros\": {", payload, packet);
  const char* sep = "";
  for (const auto& [name, value] : out) {
    std::printf("%s\"%s\": %.4f", sep, name.c_str(), value);
    sep = ", ";
  }
  std::printf("}}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t payload = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32768;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const double min_seconds = (argc > 3 ? std::atof(argv[3]) : 50) / 1000;
  if (payload == 0 || payload > 256 * 1024 || rounds <= 0 || min_seconds <= 0) fail("bad arguments");

  try {
    // Each figure has its own packet and its own protections: AES-GCM counts its
    // invocations, so a sealer used alone would run ahead of the opener it pairs with.
    Packet chacha_alone(payload, 8), chacha_pair(payload, 8), gcm_alone(payload, 16), gcm_pair(payload, 16);
    Packet raw(payload, 8), raw_gcm(payload, 16);
    auto chacha_sealer = protections("chacha20-poly1305@openssh.com", 64, 0);
    auto chacha = protections("chacha20-poly1305@openssh.com", 64, 0);
    auto gcm_sealer = protections("aes128-gcm@openssh.com", 16, 12);
    auto gcm = protections("aes128-gcm@openssh.com", 16, 12);
    std::uint32_t seq[4] = {};

    kv::crypto::CipherCtx chacha20("ChaCha20", kv::crypto::CipherDirection::Encrypt, random(32), random(16));
    const Bytes chacha_iv = random(16);
    kv::crypto::Poly1305 poly;
    const Bytes poly_key = random(32);
    OpensslAead rfc8439("ChaCha20-Poly1305", 32), aes_gcm("AES-128-GCM", 16);

    const Work work = {
        {"chacha20-poly1305 seal",
         [&] { chacha_sealer.seal->seal(seq[0]++, chacha_alone.packet(), chacha_alone.tag()); }},
        {"chacha20-poly1305 seal+open", [&] { seal_open(chacha, chacha_pair, seq[1]); }},
        {"aes128-gcm seal", [&] { gcm_sealer.seal->seal(seq[2]++, gcm_alone.packet(), gcm_alone.tag()); }},
        {"aes128-gcm seal+open", [&] { seal_open(gcm, gcm_pair, seq[3]); }},
        {"openssl ChaCha20",
         [&] {
           chacha20.set_iv(chacha_iv);
           chacha20.update(raw.packet(), raw.packet());
         }},
        {"openssl Poly1305", [&] { poly.tag(poly_key, raw.packet(), raw.tag()); }},
        {"openssl ChaCha20-Poly1305", [&] { rfc8439.run(raw.packet(), raw.tag()); }},
        {"openssl AES-128-GCM", [&] { aes_gcm.run(raw_gcm.packet(), raw_gcm.tag()); }},
    };

    print_json(payload, raw.length + 16, figures(measure(work, rounds, min_seconds)));
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
