#include "ssh/channel.hpp"

#include "ssh/channel_stream.hpp"
#include "ssh/connection.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/detail/wire.hpp"
#include "ssh/error.hpp"

namespace kv::ssh {

namespace detail {

asio::awaitable<bool> submit(SessionLink* link, Command command) {
  if (!link) co_return false;
  auto result = co_await link->commands.send(std::move(command));
  co_return static_cast<bool>(result);
}

asio::awaitable<std::size_t> write_channel_data(SessionLink& link, ChannelState& state, ChannelId id,
                                                std::span<const std::uint8_t> data, bool all) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    std::uint32_t chunk = 0;
    bool wait = false;
    {
      std::lock_guard lock(state.m);
      if (state.closed) throw Error::send_error();
      if (state.remote_window == 0) {
        wait = true;
      } else {
        chunk = next_data_chunk(data.size() - sent, state.remote_window,
                                std::max<std::uint32_t>(state.remote_max_packet, 1));
        state.remote_window -= chunk;
      }
    }
    if (wait) {
      if (sent > 0 && !all) break;
      co_await state.changed.wait();
      continue;
    }
    Writer tail;
    tail.string(data.subspan(sent, chunk));
    Command command{ChannelCommand{id, kMsgChannelData, tail.take()}};
    const bool queued = co_await submit(&link, std::move(command));
    if (!queued) throw Error::send_error();
    sent += chunk;
  }
  co_return sent;
}

}  // namespace detail

Channel::Channel(ChannelId id, std::shared_ptr<detail::SessionLink> link, std::shared_ptr<detail::ChannelState> state,
                 rt::Receiver<ChannelMsg> rx)
    : id_(id), link_(std::move(link)), state_(std::move(state)), rx_(std::move(rx)) {}

Channel::Channel(Channel&&) noexcept = default;
Channel& Channel::operator=(Channel&&) noexcept = default;
Channel::~Channel() = default;

asio::awaitable<std::optional<ChannelMsg>> Channel::wait() { co_return co_await rx_.recv(); }

asio::awaitable<void> Channel::send(std::uint8_t message, std::vector<std::uint8_t> tail) {
  detail::Command command{detail::ChannelCommand{id_, message, std::move(tail)}};
  const bool queued = co_await detail::submit(link_.get(), std::move(command));
  if (!queued) throw Error::send_error();
}

asio::awaitable<void> Channel::request(std::string_view name, bool want_reply, std::span<const std::uint8_t> fields) {
  detail::Writer w;
  w.string(name).boolean(want_reply).raw(fields);
  co_await send(kMsgChannelRequest, w.take());
}

asio::awaitable<void> Channel::request_pty(bool want_reply, std::string_view term, std::uint32_t col_width,
                                           std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                           std::span<const std::uint8_t> terminal_modes) {
  detail::Writer modes;
  modes.raw(terminal_modes).u8(0);  // TTY_OP_END
  detail::Writer w;
  w.string(term).u32(col_width).u32(row_height).u32(pix_width).u32(pix_height).string(modes.bytes());
  co_await request("pty-req", want_reply, w.bytes());
}

asio::awaitable<void> Channel::request_shell(bool want_reply) { co_await request("shell", want_reply, {}); }

asio::awaitable<void> Channel::exec(bool want_reply, std::span<const std::uint8_t> command) {
  detail::Writer w;
  w.string(command);
  co_await request("exec", want_reply, w.bytes());
}

asio::awaitable<void> Channel::exec(bool want_reply, std::string_view command) {
  co_await exec(want_reply,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
}

asio::awaitable<void> Channel::request_x11(bool want_reply, bool single_connection, std::string_view auth_protocol,
                                           std::string_view auth_cookie, std::uint32_t screen_number) {
  detail::Writer w;
  w.boolean(single_connection).string(auth_protocol).string(auth_cookie).u32(screen_number);
  co_await request("x11-req", want_reply, w.bytes());
}

asio::awaitable<void> Channel::agent_forward(bool want_reply) {
  co_await request("auth-agent-req@openssh.com", want_reply, {});
}

asio::awaitable<void> Channel::window_change(std::uint32_t col_width, std::uint32_t row_height, std::uint32_t pix_width,
                                             std::uint32_t pix_height) {
  detail::Writer w;
  w.u32(col_width).u32(row_height).u32(pix_width).u32(pix_height);
  co_await request("window-change", false, w.bytes());
}

asio::awaitable<void> Channel::request_subsystem(bool want_reply, std::string_view name) {
  detail::Writer w;
  w.string(name);
  co_await request("subsystem", want_reply, w.bytes());
}

asio::awaitable<void> Channel::data(std::span<const std::uint8_t> data) {
  if (!link_) throw Error::send_error();
  co_await detail::write_channel_data(*link_, *state_, id_, data, true);
}

asio::awaitable<void> Channel::eof() {
  co_await send(kMsgChannelEof, {});
  state_->close();
}

asio::awaitable<void> Channel::close() {
  co_await send(kMsgChannelClose, {});
  state_->close();
}

std::unique_ptr<ChannelStream> Channel::into_stream() && { return std::make_unique<ChannelStream>(std::move(*this)); }

}  // namespace kv::ssh
