/*
 * Implements the client Channel by forwarding each operation to the session core on the session's
 * executor. A method awaited elsewhere wraps its work in a coroutine run through rt::on_executor,
 * while data() calls straight in when it is already on that thread. Requests are encoded as
 * channel-request fields with wire::Writer and go through the private request(). Release moves the
 * queue, the endpoint and the link into a closure, so they are dropped on the session's thread.
 */
#include "ssh/channel.hpp"

#include "runtime/on_executor.hpp"
#include "ssh/channel_stream.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {

namespace {
// executor() returns a reference, so an empty channel needs an executor object with static storage
// to refer to.
const asio::any_io_executor kNoExecutor;
}

Channel::Channel(ChannelId id, std::shared_ptr<detail::SessionLink> link,
                 std::shared_ptr<detail::ChannelEndpoint> endpoint, rt::LocalQueueReceiver<ChannelMsg> rx)
    : id_(id), link_(std::move(link)), endpoint_(std::move(endpoint)), rx_(std::move(rx)) {}

Channel::Channel(Channel&&) noexcept = default;

Channel& Channel::operator=(Channel&& o) noexcept {
  // Self-assignment would release the channel and then move from itself, so it is skipped.
  if (this != &o) {
    // The old session state is given back first, so the old channel id is reported released before
    // the new one is taken.
    release();
    id_ = o.id_;
    link_ = std::move(o.link_);
    endpoint_ = std::move(o.endpoint_);
    rx_ = std::move(o.rx_);
  }
  return *this;
}

Channel::~Channel() { release(); }

// Any thread: the queue and the endpoint belong to the session's thread, so they are
// let go there. A session that has ended has nothing left to tell.
void Channel::release() {
  // An empty or moved-from channel holds no link; after a release link_ is empty too, so a second
  // call does nothing.
  if (!link_) return;
  auto core = link_->core;
  const ChannelId id = id_;
  // The closure owns the link, so the session core stays alive until it runs, even after the
  // Channel is gone.
  auto let_go = [core, id, endpoint = std::move(endpoint_), rx = std::move(rx_), link = std::move(link_)]() mutable {
    rx.reset();
    endpoint.reset();
    core->channel_released(id);
  };
  if (rt::running_in_this_thread(core->executor()) || core->ended()) {
    let_go();
    return;
  }
  // Otherwise the closure is posted and runs later on the session's executor.
  asio::post(core->executor(), std::move(let_go));
}

const asio::any_io_executor& Channel::executor() const { return link_ ? link_->core->executor() : kNoExecutor; }

asio::awaitable<std::optional<ChannelMsg>> Channel::wait() {
  // An empty channel behaves like a queue that has already ended.
  if (!link_) co_return std::nullopt;
  co_return co_await rt::on_executor(executor(), rx_.recv());
}

asio::awaitable<void> Channel::discard() {
  if (!link_) co_return;
  auto body = [](rt::LocalQueueReceiver<ChannelMsg>& rx) -> asio::awaitable<void> {
    rx.discard();
    co_return;
  };
  co_await rt::on_executor(executor(), body(rx_));
}

asio::awaitable<void> Channel::request(std::string_view name, bool want_reply, std::span<const std::uint8_t> fields) {
  if (!link_) throw Error::send_error();
  auto body = [](detail::SessionCore& core, ChannelId id, std::string_view n, bool reply,
                 std::span<const std::uint8_t> f) -> asio::awaitable<void> {
    core.channel_request(id, n, reply, f);
    co_return;
  };
  co_await rt::on_executor(executor(), body(*link_->core, id_, name, want_reply, fields));
}

asio::awaitable<void> Channel::request_pty(bool want_reply, std::string_view term, std::uint32_t col_width,
                                           std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                           std::span<const std::uint8_t> terminal_modes) {
  wire::Writer modes;
  // A trailing 0 ends the encoded modes; with no modes given, the modes string is the single byte
  // 0.
  modes.raw(terminal_modes).u8(0);  // TTY_OP_END
  wire::Writer w;
  // The pty-req fields in order are the terminal name, columns, rows, pixel width and pixel
  // height, then the modes as one length-prefixed string.
  w.string(term).u32(col_width).u32(row_height).u32(pix_width).u32(pix_height).string(modes.bytes());
  co_await request("pty-req", want_reply, w.bytes());
}

asio::awaitable<void> Channel::request_shell(bool want_reply) { co_await request("shell", want_reply, {}); }

asio::awaitable<void> Channel::exec(bool want_reply, std::span<const std::uint8_t> command) {
  wire::Writer w;
  w.string(command);
  co_await request("exec", want_reply, w.bytes());
}

asio::awaitable<void> Channel::exec(bool want_reply, std::string_view command) {
  // The text's bytes are sent as they are, with no terminator added.
  co_await exec(want_reply,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
}

asio::awaitable<void> Channel::request_x11(bool want_reply, bool single_connection, std::string_view auth_protocol,
                                           std::string_view auth_cookie, std::uint32_t screen_number) {
  wire::Writer w;
  w.boolean(single_connection).string(auth_protocol).string(auth_cookie).u32(screen_number);
  co_await request("x11-req", want_reply, w.bytes());
}

asio::awaitable<void> Channel::agent_forward(bool want_reply) {
  co_await request("auth-agent-req@openssh.com", want_reply, {});
}

asio::awaitable<void> Channel::window_change(std::uint32_t col_width, std::uint32_t row_height, std::uint32_t pix_width,
                                             std::uint32_t pix_height) {
  wire::Writer w;
  w.u32(col_width).u32(row_height).u32(pix_width).u32(pix_height);
  // want_reply is always false here, so no Success or Failure is queued for it.
  co_await request("window-change", false, w.bytes());
}

asio::awaitable<void> Channel::request_subsystem(bool want_reply, std::string_view name) {
  wire::Writer w;
  w.string(name);
  co_await request("subsystem", want_reply, w.bytes());
}

asio::awaitable<void> Channel::data(std::span<const std::uint8_t> data, std::size_t step) {
  if (!link_) throw Error::send_error();
  auto& core = *link_->core;
  // Already on the session's executor, the call goes straight in without a hop.
  if (rt::running_in_this_thread(core.executor())) {
    (void)co_await core.channel_data(*endpoint_, data, true, step);
    co_return;
  }
  auto body = [](detail::SessionCore& c, detail::ChannelEndpoint& endpoint, std::span<const std::uint8_t> bytes,
                 std::size_t s) -> asio::awaitable<void> { (void)co_await c.channel_data(endpoint, bytes, true, s); };
  co_await rt::on_executor(executor(), body(core, *endpoint_, data, step));
}

asio::awaitable<void> Channel::eof() {
  if (!link_) throw Error::send_error();
  auto body = [](detail::SessionCore& core, ChannelId id) -> asio::awaitable<void> {
    core.channel_eof(id);
    co_return;
  };
  co_await rt::on_executor(executor(), body(*link_->core, id_));
}

asio::awaitable<void> Channel::close() {
  if (!link_) throw Error::send_error();
  auto body = [](detail::SessionCore& core, ChannelId id) -> asio::awaitable<void> {
    core.channel_close(id);
    co_return;
  };
  co_await rt::on_executor(executor(), body(*link_->core, id_));
}

// Moves this channel into the stream, leaving this object empty, so its destructor releases
// nothing.
std::unique_ptr<ChannelStream> Channel::into_stream() && { return std::make_unique<ChannelStream>(std::move(*this)); }

}  // namespace kv::ssh
