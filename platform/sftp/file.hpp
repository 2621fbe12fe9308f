// One open remote file: a pipelined reader and writer over the session's raw state.
//
// Reading: one READ is in flight until the first DATA reply shows how much the server
// returns per request (the learned read size); then up to 16 READs of that size. A short
// DATA drops the READs queued behind it and continues right after the data; an empty
// DATA or an EOF status sets end of file. Each read() delivers bytes of at most one DATA
// reply. The first READ asks for the packet size limit minus 13 bytes, lowered to the
// server's maximum read length. A DATA reply longer than its READ asked for fails that
// read (InvalidData) and delivers none of its bytes.
//
// Writing: WRITEs of at most 32768 bytes of packet (so 32743 minus the handle length of
// data), within the packet size limit and the server's maximum write length, at the
// file position; up to 16 stay unacknowledged, and their failures surface in a later
// write_all(), flush() or shutdown(). A write resets the read-ahead to the new position.
//
// flush() takes every acknowledgement and then, when the server offers it, sends
// fsync@openssh.com. shutdown() does what flush() does without the fsync and sends CLOSE;
// once that succeeded, further shutdown() calls send nothing. Releasing a file that was
// not shut down queues a CLOSE for its handle and waits for nothing.
//
// Failures are thrown as FileError. The file stays usable after any failure.
// Use from one runtime task at a time. The file's work runs on its session's executor:
// a call made elsewhere goes there for its duration (see RawSession). The file may be
// released on any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sftp/file_error.hpp"
#include "sftp/raw_session.hpp"

namespace kv::sftp {

// The bytes of one write, laid out as the WRITE packets that will carry them: each chunk
// behind room for its packet's head, so that the packets go out from where the bytes
// are, without another copy; the packets fill pooled blocks (runtime/block_pool.hpp).
// Made by File::lay_out().
class WriteData {
 public:
  WriteData() = default;
  // Data bytes in all.
  std::size_t size() const { return size_; }

 private:
  friend class File;
  // Packet `i` starts at (i % per_block_) * (head_ + chunk_) in blocks_[i / per_block_].
  std::uint8_t* packet_at(std::size_t i) const {
    return blocks_[i / per_block_].data() + (i % per_block_) * (head_ + chunk_);
  }
  std::vector<rt::BlockRef> blocks_;
  std::size_t per_block_ = 1;
  std::size_t size_ = 0;
  std::size_t chunk_ = 0;  // data bytes per packet (the last may carry fewer); 0: no room
  std::size_t head_ = 0;   // bytes of each packet's head
};

class File {
 public:
  // A file for `handle`, as the server granted it; parameters are copied from `raw`.
  File(std::shared_ptr<RawSession> raw, std::vector<std::uint8_t> handle);
  // An empty file, as one moved from: it sends nothing on release.
  File() = default;
  File(File&&) noexcept;
  File& operator=(File&&) = delete;
  ~File();

  // Up to `max` bytes from the current position, in the block the reply arrived in (a
  // part of a reply shares it); empty at end of file.
  asio::awaitable<rt::SharedBytes> read(std::size_t max);
  // Queues all of `data` at the current position. The bytes are copied once, into the
  // packets, before anything is sent.
  asio::awaitable<void> write_all(std::span<const std::uint8_t> data);
  // The same for data laid out by lay_out(); its packets are sent from its buffer.
  asio::awaitable<void> write_all(WriteData data);
  // `data` copied into the layout of the WRITE packets this file sends. Any thread: it
  // reads only what the file fixed when it was opened.
  WriteData lay_out(std::span<const std::uint8_t> data) const;
  asio::awaitable<void> flush();
  asio::awaitable<void> shutdown();

  // The session's executor, where the file's work runs. Any thread.
  const asio::any_io_executor& executor() const { return raw_->executor(); }
  std::uint64_t position() const { return position_; }
  const std::vector<std::uint8_t>& handle() const { return handle_; }
  bool closed() const { return closed_; }

 private:
  struct InFlightRead {
    RawSession::Pending pending;
    std::uint64_t offset;
    std::uint32_t length;
  };

  // What a released file leaves to its session: its requests to forget and, unless it
  // was shut down, a CLOSE to send.
  struct Leftovers {
    std::shared_ptr<RawSession> raw;
    std::vector<std::uint8_t> handle;
    std::deque<InFlightRead> reads;
    std::deque<RawSession::Pending> acks;
    bool closed = false;
  };
  // On the session's executor.
  static void release(Leftovers& left);

  std::uint32_t read_size() const;
  void reset_read_state(std::uint64_t next_offset);
  rt::SharedBytes deliver(std::size_t max);
  // Sends READs ahead until the read-ahead is full.
  void send_reads();
  // Forgets the READs in flight.
  void forget_reads();
  // Takes the reply to `read`: true when its data is in the buffer, false at end of
  // file; throws (and resets the read state) on a failure.
  bool take_reply(const InFlightRead& read, Reply& reply);
  bool take_data(const InFlightRead& read, Data& data);
  // Data bytes per WRITE packet: the packet size less the head, within the packet size
  // limit and the server's maximum write length; 0 when the limit leaves no room.
  std::uint64_t write_chunk() const;
  asio::awaitable<void> take_ack();
  asio::awaitable<void> drain_acks();
  // An exchange failure of fsync or CLOSE: the SFTP failure as it is.
  asio::awaitable<void> status_request(Packet packet, std::uint32_t id);

  std::shared_ptr<RawSession> raw_;
  std::vector<std::uint8_t> handle_;
  std::uint32_t packet_limit_ = kDefaultPacketLimit;
  std::optional<std::uint64_t> max_read_;
  std::optional<std::uint64_t> max_write_;
  bool fsync_ = false;

  std::uint64_t position_ = 0;
  // Read state.
  std::deque<InFlightRead> reads_;
  std::uint64_t next_read_offset_ = 0;
  std::optional<std::uint32_t> learned_size_;
  rt::SharedBytes buffer_;  // the last reply's data, delivered up to buffer_pos_
  std::size_t buffer_pos_ = 0;
  bool eof_ = false;
  // Write state: acknowledgements not yet taken.
  std::deque<RawSession::Pending> acks_;
  bool closed_ = false;
};

}  // namespace kv::sftp
