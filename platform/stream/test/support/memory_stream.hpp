// An in-memory duplex byte stream for tests: two ends, each a ByteStream. Bytes
// written on one end are read on the other; shutdown() ends the writing direction (the
// other end then reads 0); releasing an end ends both of its directions. The shared
// Record tells a test whether each end shut down or was released.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "test_support/queue.hpp"
#include "stream/byte_stream.hpp"

namespace kv::stream::test {

struct PipeRecord {
  std::atomic<bool> client_shut_down{false};
  std::atomic<bool> client_released{false};
  std::atomic<bool> server_shut_down{false};
};

class MemoryStream final : public ByteStream {
 public:
  MemoryStream(rt::Receiver<std::vector<std::uint8_t>> in, rt::Sender<std::vector<std::uint8_t>> out,
               std::shared_ptr<PipeRecord> record, bool client)
      : in_(std::move(in)), out_(std::move(out)), record_(std::move(record)), client_(client) {}
  ~MemoryStream() override {
    if (client_) record_->client_released = true;
  }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    if (buf.empty()) co_return 0;
    while (pos_ == pending_.size()) {
      auto chunk = co_await in_.recv();
      if (!chunk) co_return 0;
      pending_ = std::move(*chunk);
      pos_ = 0;
    }
    const std::size_t n = std::min(buf.size(), pending_.size() - pos_);
    std::memcpy(buf.data(), pending_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override {
    if (buf.empty()) co_return 0;
    if (!out_.try_send(std::vector<std::uint8_t>(buf.begin(), buf.end()))) {
      throw StreamError(err::IoError::of_kind(err::ErrorKind::BrokenPipe));
    }
    co_return buf.size();
  }
  asio::awaitable<void> shutdown() override {
    (client_ ? record_->client_shut_down : record_->server_shut_down) = true;
    out_.reset();
    co_return;
  }

 private:
  rt::Receiver<std::vector<std::uint8_t>> in_;
  rt::Sender<std::vector<std::uint8_t>> out_;
  std::shared_ptr<PipeRecord> record_;
  bool client_;
  std::vector<std::uint8_t> pending_;
  std::size_t pos_ = 0;
};

struct MemoryPipe {
  std::unique_ptr<MemoryStream> client;
  std::unique_ptr<MemoryStream> server;
  std::shared_ptr<PipeRecord> record;
};

inline MemoryPipe memory_pipe() {
  auto record = std::make_shared<PipeRecord>();
  auto [to_server, server_in] = rt::unbounded_queue<std::vector<std::uint8_t>>();
  auto [to_client, client_in] = rt::unbounded_queue<std::vector<std::uint8_t>>();
  MemoryPipe pipe;
  pipe.client = std::make_unique<MemoryStream>(std::move(client_in), std::move(to_server), record, true);
  pipe.server = std::make_unique<MemoryStream>(std::move(server_in), std::move(to_client), record, false);
  pipe.record = record;
  return pipe;
}

}  // namespace kv::stream::test
