#include "sftp/packet.hpp"

#include <algorithm>

#include "sftp/wire.hpp"

namespace kv::sftp {

Packet encode_init(std::uint32_t version) { return std::move(PacketWriter(fxp::kInit, 4).u32(version)).finish(); }

Packet encode_path(std::uint8_t type, std::uint32_t id, std::string_view path) {
  return std::move(PacketWriter(type, 8 + path.size()).u32(id).text(path)).finish();
}

Packet encode_path_attrs(std::uint8_t type, std::uint32_t id, std::string_view path, const FileAttributes& attrs) {
  PacketWriter w(type, 40 + path.size());
  w.u32(id).text(path);
  encode_attributes(w, attrs);
  return std::move(w).finish();
}

Packet encode_rename(std::uint32_t id, std::string_view from, std::string_view to) {
  return std::move(PacketWriter(fxp::kRename, 12 + from.size() + to.size()).u32(id).text(from).text(to)).finish();
}

Packet encode_open(std::uint32_t id, std::string_view path, std::uint32_t pflags, const FileAttributes& attrs) {
  PacketWriter w(fxp::kOpen, 48 + path.size());
  w.u32(id).text(path).u32(pflags);
  encode_attributes(w, attrs);
  return std::move(w).finish();
}

Packet encode_handle(std::uint8_t type, std::uint32_t id, Bytes handle) {
  return std::move(PacketWriter(type, 8 + handle.size()).u32(id).bytes(handle)).finish();
}

Packet encode_read(std::uint32_t id, Bytes handle, std::uint64_t offset, std::uint32_t length) {
  return std::move(PacketWriter(fxp::kRead, 20 + handle.size()).u32(id).bytes(handle).u64(offset).u32(length)).finish();
}

Packet encode_write(std::uint32_t id, Bytes handle, std::uint64_t offset, Bytes data) {
  Packet out(write_head_size(handle.size()) + data.size());
  encode_write_head(out, id, handle, offset, static_cast<std::uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(write_head_size(handle.size())));
  return out;
}

void encode_write_head(std::span<std::uint8_t> out, std::uint32_t id, Bytes handle, std::uint64_t offset,
                       std::uint32_t data_length) {
  auto put = [p = out.data()](std::size_t at, std::uint64_t v, int bytes) mutable {
    for (int i = 0; i < bytes; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  };
  const std::size_t h = handle.size();
  put(0, write_head_size(h) - 4 + data_length, 4);
  out[4] = fxp::kWrite;
  put(5, id, 4);
  put(9, h, 4);
  std::copy(handle.begin(), handle.end(), out.begin() + 13);
  put(13 + h, offset, 8);
  put(21 + h, data_length, 4);
}

Packet encode_extended(std::uint32_t id, std::string_view name, Bytes data) {
  PacketWriter w(fxp::kExtended, 8 + name.size() + data.size());
  w.u32(id).text(name);
  Packet out = std::move(w).finish();
  if (!data.empty()) {
    out.insert(out.end(), data.begin(), data.end());
    const auto n = static_cast<std::uint32_t>(out.size() - 4);
    out[0] = static_cast<std::uint8_t>(n >> 24);
    out[1] = static_cast<std::uint8_t>(n >> 16);
    out[2] = static_cast<std::uint8_t>(n >> 8);
    out[3] = static_cast<std::uint8_t>(n);
  }
  return out;
}

Packet encode_fsync(std::uint32_t id, Bytes handle) {
  return std::move(PacketWriter(fxp::kExtended, 32 + handle.size()).u32(id).text(kFsyncExtension).bytes(handle)).finish();
}

namespace {

std::vector<std::uint8_t> to_vector(Bytes b) { return {b.begin(), b.end()}; }

Name decode_name(WireReader& r) {
  const std::uint32_t count = r.u32();
  Name name;
  // Each entry takes at least 12 bytes: never reserve more than the data can hold.
  name.entries.reserve(std::min<std::size_t>(count, r.remaining() / 12));
  for (std::uint32_t i = 0; i < count; ++i) {
    NameEntry entry;
    entry.filename = r.text();
    (void)r.bytes();  // longname
    entry.attrs = decode_attributes(r);
    name.entries.push_back(std::move(entry));
  }
  return name;
}

}  // namespace

Reply decode_reply(Bytes payload) {
  WireReader r(payload);
  const std::uint8_t type = r.u8();
  Reply reply;
  if (type == fxp::kVersion) {
    Version v;
    v.version = r.u32();
    while (r.remaining() > 0) {
      std::string name = r.text();
      std::string data = r.text();
      v.extensions.emplace_back(std::move(name), std::move(data));
    }
    reply.body = std::move(v);
    return reply;
  }
  reply.id = r.u32();
  switch (type) {
    case fxp::kStatus: {
      Status s;
      s.id = reply.id;
      const std::uint32_t code = r.u32();
      auto known = status_code_from(code);
      if (!known) throw Error::unexpected_behavior("unknown status code " + std::to_string(code));
      s.status_code = *known;
      s.error_message = r.text();
      s.language_tag = r.text();
      reply.body = std::move(s);
      break;
    }
    case fxp::kHandle: reply.body = Handle{to_vector(r.bytes())}; break;
    case fxp::kData: reply.body = Data{to_vector(r.bytes())}; break;
    case fxp::kName: reply.body = decode_name(r); break;
    case fxp::kAttrs: reply.body = Attrs{decode_attributes(r)}; break;
    case fxp::kExtendedReply: reply.body = ExtendedReply{to_vector(r.rest())}; break;
    default: throw Error::unexpected_behavior("unknown packet type " + std::to_string(type));
  }
  return reply;
}

std::optional<std::uint32_t> peek_reply_id(Bytes payload) {
  if (payload.size() < 5 || payload[0] == fxp::kVersion) return std::nullopt;
  return (std::uint32_t{payload[1]} << 24) | (std::uint32_t{payload[2]} << 16) | (std::uint32_t{payload[3]} << 8) |
         payload[4];
}

}  // namespace kv::sftp
