// Starting a client session over a byte stream.
//
// open_session writes our identification line, reads the server's, starts the session
// and returns the Handle once the first key exchange has completed. The session and all
// of its work (reader, writer, timers, channels, what runs over its channels) live on
// one executor: the stream's (ByteStream::executor()), or the caller's when the stream
// names none. open_session itself moves there first.
//
// The session task runs the connection until one of these ends it: the server's
// DISCONNECT or end of stream, a failure (stream, protocol, keepalive), Handle::disconnect,
// or the release of every Handle and Channel of the session (then it ends without
// sending anything, as if disconnected by the client, and reports no failure). Ending
// without a failure, it first lets its last output (our DISCONNECT) go out, for at most
// Config::end_grace: a server that reads nothing more does not hold the end. At its end
// it closes every channel queue and fails pending requests, shuts down the stream's
// sending side (a failure there changes nothing of what is reported), raises
// Handler::disconnected (see handler.hpp), and releases the handler and the stream. Before each read it asks
// Handler::pause_reading.
//
// Flow control towards the server: each channel starts with Config::window_size; when a
// data message has been put on the channel's queue (or dropped, for a released Channel)
// and less than half of the window is left, the session re-opens it to its full size.
// What holds a fast server back is the queue's bound: while a queue is full the session
// reads nothing more.
//
// Keyboard-interactive: while the answers to an information request are due, Handle
// commands other than the answers and disconnect are discarded (their calls return at
// once); channel traffic goes on.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "ssh/config.hpp"
#include "ssh/handle.hpp"
#include "ssh/handler.hpp"
#include "stream/byte_stream.hpp"

namespace kv::ssh {

// The log target of the session's records.
inline constexpr const char* kLogTarget = "kv::ssh::client";

// Runs on the calling runtime task. Throws:
//   Error IO(...)               the stream failed during the identification exchange
//   Error Identification(...)   the server's identification was unusable
//   the session's failure       when it ended before the first key exchange completed
//                               (e.g. NoCommonAlgorithm, UnknownKey, or the exception
//                               Handler::check_server_key threw)
//                               (the server closing the stream is a failure:
//                               IO(Custom { kind: UnexpectedEof, error: "early eof" }))
//   Error Disconnect            when it ended before then without a failure (the server
//                               sent DISCONNECT)
asio::awaitable<Handle> open_session(std::shared_ptr<const Config> config, std::unique_ptr<stream::ByteStream> stream,
                                     std::shared_ptr<Handler> handler);

}  // namespace kv::ssh
