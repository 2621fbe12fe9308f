// SftpSession::read_dir: one directory, read to its end.
#include "runtime/on_executor.hpp"
#include "sftp/session.hpp"

namespace kv::sftp {

namespace {

// Whether a failure leaves the session able to answer a CLOSE at once: the server
// answered, only not as expected (a reply too long to take, or one that could not be
// decoded, among them).
bool server_answered(const Error& e) {
  return e.kind() == Error::Kind::Status || e.kind() == Error::Kind::UnexpectedPacket ||
         e.kind() == Error::Kind::Limited || e.is_bad_message();
}

}  // namespace

asio::awaitable<std::vector<DirEntry>> SftpSession::read_dir(std::string path) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), read_dir(std::move(path)));
  if (raw_->handle_limit_reached()) throw Error::limited("Handle limit reached");
  std::uint32_t id = raw_->next_id();
  Handle handle = expect_reply<Handle>(co_await raw_->request(id, encode_path(fxp::kOpendir, id, path)));
  raw_->handle_opened();

  // NAME replies' blocks, in arrival order; the listing puts the last one first.
  std::vector<std::vector<NameEntry>> blocks;
  std::optional<Error> failure;
  try {
    for (;;) {
      id = raw_->next_id();
      Reply reply = co_await raw_->request(id, encode_handle(fxp::kReaddir, id, handle.handle));
      if (auto* name = std::get_if<Name>(&reply.body)) {
        blocks.push_back(std::move(name->entries));
        continue;
      }
      if (auto* status = std::get_if<Status>(&reply.body)) {
        if (status->status_code == StatusCode::Eof) break;
        throw Error::status(std::move(*status));
      }
      throw Error::unexpected_packet();
    }
  } catch (const Error& e) {
    failure = e;
  }
  if (failure) {
    // A session that still answers gets the handle back; the failure is the loop's.
    if (server_answered(*failure)) {
      try {
        id = raw_->next_id();
        expect_ok(co_await raw_->request(id, encode_handle(fxp::kClose, id, handle.handle)));
        raw_->handle_closed();
      } catch (const Error&) {
      }
    }
    throw *failure;
  }

  id = raw_->next_id();
  expect_ok(co_await raw_->request(id, encode_handle(fxp::kClose, id, handle.handle)));
  raw_->handle_closed();

  std::vector<DirEntry> listing;
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    for (auto& entry : *block) listing.push_back({std::move(entry.filename), std::move(entry.attrs)});
  }
  co_return listing;
}

}  // namespace kv::sftp
