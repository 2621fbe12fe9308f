// A ByteStream over another that fails its nth read, write or shutdown (counted over the
// stream's whole life), for fail-count loops over a whole session. The failure is an I/O
// error (ConnectionReset, "injected fault") or the end of the stream (the read gives 0;
// a write or shutdown fails with BrokenPipe, as towards a peer that has gone). A read
// fails once the bytes it waited for have come (they are lost), so the failure meets
// whoever waits for them; a write fails before anything goes. From then on the stream
// stays broken: every later read, write and shutdown fails the same way. Its release is
// recorded, so a test can see that whatever ran over it let it go.
// Runs on the executor of the stream it wraps.
#pragma once

#include <memory>
#include <utility>

#include "error/io_error.hpp"
#include "stream/byte_stream.hpp"
#include "test_support/fail_count.hpp"

namespace kv::stream::test {

enum class FaultOp { Read, Write, Shutdown };
enum class FaultKind { Error, End };

// What a test reads back once the run is over.
struct FaultRecord {
  explicit FaultRecord(std::size_t n) : count(n) {}
  kv::test::FailCount count;
  bool released = false;
};

inline err::IoError injected_fault() {
  return err::IoError::custom_text(err::ErrorKind::ConnectionReset, "injected fault");
}

class FaultyStream final : public ByteStream {
 public:
  FaultyStream(std::unique_ptr<ByteStream> inner, FaultOp op, FaultKind kind, std::shared_ptr<FaultRecord> record)
      : inner_(std::move(inner)), op_(op), kind_(kind), record_(std::move(record)) {}
  ~FaultyStream() override { record_->released = true; }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    std::size_t n = 0;
    if (!broken_) n = co_await inner_->read_some(buf);
    if (broken(FaultOp::Read)) {
      if (kind_ == FaultKind::End) co_return 0;
      throw StreamError(injected_fault());
    }
    co_return n;
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override {
    if (broken(FaultOp::Write)) throw StreamError(failure());
    co_return co_await inner_->write_some(buf);
  }
  asio::awaitable<void> flush() override { return inner_->flush(); }
  asio::awaitable<void> shutdown() override {
    if (broken(FaultOp::Shutdown)) throw StreamError(failure());
    co_await inner_->shutdown();
  }
  bool prefers_vectored_writes() const override { return inner_->prefers_vectored_writes(); }
  asio::any_io_executor executor() const override { return inner_->executor(); }

 private:
  err::IoError failure() const {
    return kind_ == FaultKind::End ? err::IoError::of_kind(err::ErrorKind::BrokenPipe) : injected_fault();
  }
  bool broken(FaultOp op) {
    if (op == op_ && !broken_) broken_ = record_->count.fail();
    return broken_;
  }

  std::unique_ptr<ByteStream> inner_;
  FaultOp op_;
  FaultKind kind_;
  std::shared_ptr<FaultRecord> record_;
  bool broken_ = false;
};

}  // namespace kv::stream::test
