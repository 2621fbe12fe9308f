// A MessageSink that records what an engine sends, for the engines' table tests and
// fuzz drivers.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "ssh/message_sink.hpp"

namespace kv::ssh::test {

struct RecordingSink : MessageSink {
  std::vector<std::vector<std::uint8_t>> sent;
  // Requests sent and not yet answered (by their id: the index of the message in all
  // that was sent).
  std::set<std::uint64_t> waiting;
  std::uint64_t count = 0;

  void send(std::span<const std::uint8_t> payload) override {
    sent.emplace_back(payload.begin(), payload.end());
    ++count;
  }
  void send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    std::vector<std::uint8_t> m(head.begin(), head.end());
    m.insert(m.end(), tail.begin(), tail.end());
    sent.push_back(std::move(m));
    ++count;
  }
  std::uint64_t send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    send(head, tail);
    waiting.insert(count - 1);
    return count - 1;
  }
  void answered(std::uint64_t request) override { waiting.erase(request); }
  // The message numbers sent since the last call, in order.
  std::vector<int> take_numbers() {
    std::vector<int> out;
    for (const auto& m : sent) out.push_back(m.empty() ? -1 : m[0]);
    sent.clear();
    return out;
  }
};

}  // namespace kv::ssh::test
