/*
 * Implements one open remote file over the session's raw state. Reads send READ requests ahead
 * through the session and hand out one DATA reply at a time from buffer_. Writes queue WRITE
 * packets and take their acknowledgements later. reads_ keeps READs in send order with their
 * offsets and lengths, so the front one is always the next to await, and acks_ holds the pending
 * WRITE replies. Failures and writes call reset_read_state(), which forgets the queued READs and
 * restarts reading at a given offset. Destruction hands whatever is still pending to release(),
 * which runs on the session's executor.
 */
#include "sftp/file.hpp"

#include <algorithm>
#include <limits>

#include "runtime/on_executor.hpp"
#include "sftp/packet.hpp"

namespace kv::sftp {

namespace {

constexpr std::string_view kUnexpectedResponse = "unexpected response packet";
constexpr std::string_view kLongerThanAsked = "server sent more data than the read asked for";
// Subtracted from the packet limit for the first READ's size, so that the whole DATA reply fits
// within the limit.
constexpr std::uint32_t kDataOverhead = 13;  // length, type, id, data length

// Clamps at the maximum instead of wrapping, so next_read_offset_ cannot wrap around to a small
// offset.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A server status becomes Other and carries only the server's message text; the code and the id
// are dropped.
FileError server_message(const Status& status) { return FileError::text(err::ErrorKind::Other, status.error_message); }

}  // namespace

File::File(std::shared_ptr<RawSession> raw, std::vector<std::uint8_t> handle)
    : raw_(std::move(raw)),
      handle_(std::move(handle)),
      packet_limit_(raw_->packet_limit),
      max_read_(raw_->limits.max_read_length),
      max_write_(raw_->limits.max_write_length),
      fsync_(raw_->fsync) {}

File::File(File&& o) noexcept
    : raw_(std::move(o.raw_)),
      handle_(std::move(o.handle_)),
      packet_limit_(o.packet_limit_),
      max_read_(o.max_read_),
      max_write_(o.max_write_),
      fsync_(o.fsync_),
      position_(o.position_),
      reads_(std::move(o.reads_)),
      next_read_offset_(o.next_read_offset_),
      learned_size_(o.learned_size_),
      buffer_(std::move(o.buffer_)),
      buffer_pos_(o.buffer_pos_),
      eof_(o.eof_),
      acks_(std::move(o.acks_)),
      closed_(o.closed_) {
  // Resets these explicitly, so the moved-from file's destructor finds no session and its deques
  // hold nothing to forget.
  o.raw_.reset();
  o.reads_.clear();
  o.acks_.clear();
}

File::~File() {
  if (!raw_) return;
  // The state the session must still handle moves into a heap object that the callback owns,
  // whichever thread destroys the file.
  auto left = std::make_unique<Leftovers>(
      Leftovers{std::move(raw_), std::move(handle_), std::move(reads_), std::move(acks_), closed_});
  // The session pointer is copied before `left` moves into the lambda, because that capture
  // empties it.
  const auto session = left->raw;
  session->run_here([left = std::move(left)] { release(*left); });
}

void File::release(Leftovers& left) {
  for (const auto& r : left.reads) left.raw->forget(r.pending);
  for (const auto& a : left.acks) left.raw->forget(a);
  if (left.closed) return;
  // Nobody waits for this CLOSE; the open-handle count stays as it is.
  (void)left.raw->send_detached(encode_handle(fxp::kClose, left.raw->next_id(), left.handle));
}

std::uint32_t File::read_size() const {
  if (learned_size_) return *learned_size_;
  // Before a size is learned, the size is the packet limit less the DATA overhead, capped by the
  // server's maximum and at least 1. A limit of 34000 with no maximum gives 33987.
  std::uint64_t size = packet_limit_ > kDataOverhead ? packet_limit_ - kDataOverhead : 0;
  if (max_read_) size = std::min(size, *max_read_);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(size, 1));
}

void File::reset_read_state(std::uint64_t next_offset) {
  for (const auto& r : reads_) raw_->forget(r.pending);
  reads_.clear();
  buffer_ = {};
  buffer_pos_ = 0;
  next_read_offset_ = next_offset;
  eof_ = false;
}

// Takes up to `max` bytes from the buffer and advances position_. An untouched buffer taken whole
// moves out without a copy. A part shares the buffer's block when there is one and is copied
// otherwise. Once the buffer is used up it is dropped, so the next read() sends requests.
rt::SharedBytes File::deliver(std::size_t max) {
  const std::size_t n = std::min(max, buffer_.size() - buffer_pos_);
  position_ += n;
  if (buffer_pos_ == 0 && n == buffer_.size()) return std::exchange(buffer_, {});
  const auto part = buffer_.bytes().subspan(buffer_pos_, n);
  buffer_pos_ += n;
  rt::SharedBytes out = buffer_.block() ? rt::SharedBytes(buffer_.block(), part) : rt::SharedBytes::copy(part);
  if (buffer_pos_ == buffer_.size()) {
    buffer_ = {};
    buffer_pos_ = 0;
  }
  return out;
}

void File::send_reads() {
  const std::uint32_t size = read_size();
  // Only one READ is in flight until the first DATA sets learned_size_; after that, kReadAhead
  // are.
  const std::size_t in_flight = learned_size_ ? kReadAhead : 1;
  while (reads_.size() < in_flight) {
    // Read sizes never exceed a nonzero max_read_, and read_size() never returns less than 1, so
    // this triggers when max_read_ is 0.
    if (max_read_ && size > *max_read_) throw FileError::from(Error::limited("read limit reached"));
    const std::uint32_t id = raw_->next_id();
    try {
      auto pending = raw_->send(id, encode_read(id, handle_, next_read_offset_, size));
      reads_.push_back({std::move(pending), next_read_offset_, size});
    } catch (const Error& e) {
      throw FileError::from(e);
    }
    // The offset advances only after the READ is queued, so after a send failure it still points
    // at the range that was not sent.
    next_read_offset_ = saturating_add(next_read_offset_, size);
  }
}

void File::forget_reads() {
  for (const auto& r : reads_) raw_->forget(r.pending);
  reads_.clear();
}

bool File::take_data(const InFlightRead& read, Data& data) {
  const std::size_t n = data.data.size();
  // A reply longer than its READ is rejected, and reading restarts at this READ's offset so that a
  // later read() asks again.
  if (n > read.length) {
    // Not an answer to this READ: none of it is delivered, nor learned from.
    reset_read_state(read.offset);
    throw FileError::text(err::ErrorKind::InvalidData, kLongerThanAsked);
  }
  if (n == 0) return false;
  // The first non-empty DATA fixes the size of later READs; a server that answers 32768 bytes per
  // READ sets it to 32768.
  if (!learned_size_) learned_size_ = static_cast<std::uint32_t>(n);
  // With READs of 32768 bytes at offsets 0 and 32768, a 1000-byte reply to the first moves
  // next_read_offset_ to 1000 and drops the second.
  if (n < read.length) {
    // A short read: what was asked for behind it starts at the wrong offset.
    forget_reads();
    next_read_offset_ = read.offset + n;
  }
  buffer_ = std::move(data.data);
  buffer_pos_ = 0;
  return true;
}

bool File::take_reply(const InFlightRead& read, Reply& reply) {
  if (auto* data = std::get_if<Data>(&reply.body)) return take_data(read, *data);
  if (const auto* status = std::get_if<Status>(&reply.body)) {
    // Any status other than EOF is a failure; reading restarts at this READ's offset so the file
    // stays usable.
    if (status->status_code != StatusCode::Eof) {
      reset_read_state(read.offset);
      throw server_message(*status);
    }
    return false;
  }
  reset_read_state(read.offset);
  throw FileError::text(err::ErrorKind::Other, kUnexpectedResponse);
}

asio::awaitable<rt::SharedBytes> File::read(std::size_t max) {
  // A call from another executor runs again on the session's executor and returns that result.
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), read(max));
  // Bytes left from the last reply are served before any new request is sent.
  if (buffer_pos_ < buffer_.size()) co_return deliver(max);
  if (eof_) co_return rt::SharedBytes();

  send_reads();
  // Replies are awaited in send order, so the front READ is the one at the current position.
  InFlightRead read = std::move(reads_.front());
  reads_.pop_front();
  Reply reply;
  try {
    reply = co_await raw_->wait(std::move(read.pending));
  } catch (const Error& e) {
    reset_read_state(read.offset);
    throw FileError::from(e);
  }
  if (take_reply(read, reply)) co_return deliver(max);

  // End of file: an empty DATA or an EOF status.
  forget_reads();
  // eof_ stays set until a write or a failure calls reset_read_state().
  eof_ = true;
  co_return rt::SharedBytes();
}

asio::awaitable<void> File::take_ack() {
  // The oldest acknowledgement is taken first. A failed WRITE is reported here, in whichever later
  // call drains it.
  RawSession::Pending ack = std::move(acks_.front());
  acks_.pop_front();
  Reply reply;
  try {
    reply = co_await raw_->wait(std::move(ack));
  } catch (const Error& e) {
    throw FileError::from(e);
  }
  if (auto* status = std::get_if<Status>(&reply.body)) {
    if (status->status_code == StatusCode::Ok) co_return;
    throw server_message(*status);
  }
  throw FileError::text(err::ErrorKind::Other, kUnexpectedResponse);
}

asio::awaitable<void> File::drain_acks() {
  while (!acks_.empty()) co_await take_ack();
}

std::uint64_t File::write_chunk() const {
  const std::uint64_t head = write_head_size(handle_.size());
  // per_packet is kWritePacketSize less the head. room is the packet limit less the head, capped
  // by max_write_. The smaller of the two wins.
  const std::uint64_t per_packet = kWritePacketSize > head ? kWritePacketSize - head : 1;
  std::uint64_t room = packet_limit_ > head ? packet_limit_ - head : 0;
  if (max_write_) room = std::min(room, *max_write_);
  return std::min(per_packet, room);
}

WriteData File::lay_out(std::span<const std::uint8_t> data) const {
  WriteData out;
  out.size_ = data.size();
  out.chunk_ = write_chunk();
  out.head_ = write_head_size(handle_.size());
  // No room: write_all() fails before it would use the bytes.
  if (data.empty() || out.chunk_ == 0) return out;
  // Ceiling division: 100000 bytes with a 32739-byte chunk need 4 packets, and the last carries
  // 1783 bytes.
  const std::size_t packets = (data.size() + out.chunk_ - 1) / out.chunk_;
  const std::size_t stride = out.head_ + out.chunk_;
  // Fits as many packet slots into each pooled block as possible, at least one. Each block is
  // taken with exactly the size of the packets it holds.
  out.per_block_ = std::max<std::size_t>(1, rt::kBlockSize / stride);
  out.blocks_.reserve((packets + out.per_block_ - 1) / out.per_block_);
  for (std::size_t i = 0; i < packets; ++i) {
    if (i % out.per_block_ == 0)
      out.blocks_.push_back(rt::BlockRef::take(std::min(packets - i, out.per_block_) * stride));
    const auto chunk = data.subspan(i * out.chunk_, std::min(out.chunk_, data.size() - i * out.chunk_));
    // The data goes behind each slot's head room. write_all() writes the head later, once the id
    // and the offset are known.
    std::copy(chunk.begin(), chunk.end(), out.packet_at(i) + out.head_);
  }
  return out;
}

asio::awaitable<void> File::write_all(std::span<const std::uint8_t> data) { co_await write_all(lay_out(data)); }

asio::awaitable<void> File::write_all(WriteData data) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), write_all(std::move(data)));
  std::size_t done = 0;
  for (std::size_t i = 0; done < data.size_; ++i) {
    // At most kWritePipeline WRITEs stay unacknowledged; the oldest is awaited before another is
    // sent.
    if (acks_.size() >= kWritePipeline) co_await take_ack();
    // Checked only when there is data to send, after any pending acknowledgement is taken; empty
    // data sends nothing.
    if (data.chunk_ == 0) {
      throw FileError::text(err::ErrorKind::InvalidInput, "configured SFTP packet limit is too small for a write");
    }
    const std::size_t chunk = std::min(data.chunk_, data.size_ - done);
    if (max_write_ && chunk > *max_write_) throw FileError::from(Error::limited("write limit reached"));

    const std::span<std::uint8_t> packet(data.packet_at(i), data.head_ + chunk);
    const std::uint32_t id = raw_->next_id();
    // The head is filled in place in front of the data already copied there, so the packet goes
    // out from its block.
    encode_write_head(packet, id, handle_, position_, static_cast<std::uint32_t>(chunk));
    try {
      acks_.push_back(raw_->send(id, Outgoing(data.blocks_[i / data.per_block_], packet)));
    } catch (const Error& e) {
      throw FileError::from(e);
    }
    position_ += chunk;
    // Buffered or requested read data may predate this write, so reading restarts at the new
    // position.
    reset_read_state(position_);
    done += chunk;
  }
}

asio::awaitable<void> File::status_request(Packet packet, std::uint32_t id) {
  Reply reply;
  try {
    reply = co_await raw_->request(id, std::move(packet));
  } catch (const Error& e) {
    throw FileError::from(e);
  }
  if (auto* status = std::get_if<Status>(&reply.body)) {
    if (status->status_code == StatusCode::Ok) co_return;
    throw FileError::from(Error::status(std::move(*status)));
  }
  throw FileError::from(Error::unexpected_packet());
}

asio::awaitable<void> File::flush() {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), flush());
  co_await drain_acks();
  // Without fsync support, flush() only waits for the pending WRITE acknowledgements.
  if (!fsync_) co_return;
  const std::uint32_t id = raw_->next_id();
  co_await status_request(encode_fsync(id, handle_), id);
}

asio::awaitable<void> File::shutdown() {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), shutdown());
  // closed_ is set only after CLOSE succeeds, so a failed CLOSE is sent again by the next
  // shutdown().
  if (closed_) co_return;
  co_await drain_acks();
  const std::uint32_t id = raw_->next_id();
  co_await status_request(encode_handle(fxp::kClose, id, handle_), id);
  closed_ = true;
  raw_->handle_closed();
}

}  // namespace kv::sftp
