// The client configuration of an SSH session: identification, algorithm preferences,
// re-key limits, channel sizes, keepalive settings. Built once per connection and
// shared (read-only) with the session.
// Thread-agnostic value type.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssh/kex.hpp"  // GexSizes

namespace kv::ssh {

// The library's own identification: "SSH-2.0-" + name + "_" + version.
inline constexpr const char* kClientIdentification = "SSH-2.0-kelvane_0.1.0";

// Algorithm preference lists, most preferred first. The key-exchange list may hold the
// protocol markers ("ext-info-c", the strict key exchange markers); they are never
// negotiated as algorithms. The first key exchange always announces the client strict
// key exchange marker, whether the list holds it or not; "ext-info-c" (which asks for the
// server's "server-sig-algs") only when the list holds it, as the defaults do.
struct Preferred {
  std::vector<std::string> kex;
  std::vector<std::string> key_types;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  std::vector<std::string> compressions;

  // The library's default lists (names.hpp).
  static Preferred defaults();
};

// When to re-key: after this many bytes sent or received since the last key
// exchange, or after this much time (an hour; tests take less than a second).
struct RekeyLimits {
  std::uint64_t bytes_sent = std::uint64_t{1} << 30;
  std::uint64_t bytes_received = std::uint64_t{1} << 30;
  std::chrono::milliseconds time = std::chrono::hours(1);
};

struct Config {
  // Without the line end.
  std::string client_id = kClientIdentification;
  Preferred preferred = Preferred::defaults();
  RekeyLimits limits;
  // Our initial receive window and maximum packet size for every channel.
  std::uint32_t window_size = 2'097'152;
  std::uint32_t maximum_packet_size = 32'768;
  // Capacity of each channel's incoming message queue. A full queue makes the session
  // wait until the channel's consumer takes a message.
  std::size_t channel_buffer_size = 100;
  // End the session when no message has been sent or received for this long.
  std::optional<std::chrono::milliseconds> inactivity_timeout;
  // How long a session that ends without a failure (a disconnect) waits for its last
  // output, our DISCONNECT among it, to go out before it closes the stream anyway: a
  // server that has stopped reading does not hold the end longer. A second: a server
  // that reads takes what is left in a round trip or so, and one that misses the
  // DISCONNECT still sees the connection close; longer would only delay the caller.
  std::chrono::milliseconds end_grace{1000};
  // How long a best-hash question waits for the server's "server-sig-algs" after the
  // login's key exchange before it answers from what it has.
  std::chrono::milliseconds server_sig_algs_wait{1000};
  // Group sizes (bits) asked for in a Diffie-Hellman group exchange.
  GexSizes gex;
  // Send a keepalive request after this long without a message from the server (from
  // the successful login on).
  std::optional<std::chrono::milliseconds> keepalive_interval;
  // End the session at the (keepalive_max + 1)th keepalive interval in a row without
  // a message from the server; 0 means never.
  std::uint32_t keepalive_max = 3;
};

}  // namespace kv::ssh
