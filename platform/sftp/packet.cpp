#include "sftp/packet.hpp"

#include <algorithm>

#include "wire/endian.hpp"
#include "wire/reader.hpp"

namespace kv::sftp {

wire::Writer start_packet(std::uint8_t type, std::size_t reserve) {
  wire::Writer w;
  w.reserve(reserve + 5);
  w.u32(0).u8(type);
  return w;
}

Packet finish_packet(wire::Writer& w) {
  Packet out = w.take();
  wire::store_u32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
  return out;
}

Packet encode_init(std::uint32_t version) { return finish_packet(start_packet(fxp::kInit, 4).u32(version)); }

Packet encode_path(std::uint8_t type, std::uint32_t id, std::string_view path) {
  return finish_packet(start_packet(type, 8 + path.size()).u32(id).string(path));
}

Packet encode_path_attrs(std::uint8_t type, std::uint32_t id, std::string_view path, const FileAttributes& attrs) {
  wire::Writer w = start_packet(type, 40 + path.size());
  w.u32(id).string(path);
  encode_attributes(w, attrs);
  return finish_packet(w);
}

Packet encode_rename(std::uint32_t id, std::string_view from, std::string_view to) {
  return finish_packet(start_packet(fxp::kRename, 12 + from.size() + to.size()).u32(id).string(from).string(to));
}

Packet encode_open(std::uint32_t id, std::string_view path, std::uint32_t pflags, const FileAttributes& attrs) {
  wire::Writer w = start_packet(fxp::kOpen, 48 + path.size());
  w.u32(id).string(path).u32(pflags);
  encode_attributes(w, attrs);
  return finish_packet(w);
}

Packet encode_handle(std::uint8_t type, std::uint32_t id, Bytes handle) {
  return finish_packet(start_packet(type, 8 + handle.size()).u32(id).string(handle));
}

Packet encode_read(std::uint32_t id, Bytes handle, std::uint64_t offset, std::uint32_t length) {
  return finish_packet(start_packet(fxp::kRead, 20 + handle.size()).u32(id).string(handle).u64(offset).u32(length));
}

Packet encode_write(std::uint32_t id, Bytes handle, std::uint64_t offset, Bytes data) {
  Packet out(write_head_size(handle.size()) + data.size());
  encode_write_head(out, id, handle, offset, static_cast<std::uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(write_head_size(handle.size())));
  return out;
}

void encode_write_head(std::span<std::uint8_t> out, std::uint32_t id, Bytes handle, std::uint64_t offset,
                       std::uint32_t data_length) {
  const std::size_t h = handle.size();
  std::uint8_t* p = out.data();
  wire::store_u32(p, static_cast<std::uint32_t>(write_head_size(h) - 4 + data_length));
  p[4] = fxp::kWrite;
  wire::store_u32(p + 5, id);
  wire::store_u32(p + 9, static_cast<std::uint32_t>(h));
  std::copy(handle.begin(), handle.end(), out.begin() + 13);
  wire::store_u64(p + 13 + h, offset);
  wire::store_u32(p + 21 + h, data_length);
}

Packet encode_extended(std::uint32_t id, std::string_view name, Bytes data) {
  wire::Writer w = start_packet(fxp::kExtended, 8 + name.size() + data.size());
  w.u32(id).string(name);
  Packet out = finish_packet(w);
  if (!data.empty()) {
    out.insert(out.end(), data.begin(), data.end());
    wire::store_u32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
  }
  return out;
}

Packet encode_fsync(std::uint32_t id, Bytes handle) {
  return finish_packet(start_packet(fxp::kExtended, 32 + handle.size()).u32(id).string(kFsyncExtension).string(handle));
}

namespace {

std::vector<std::uint8_t> to_vector(Bytes b) { return {b.begin(), b.end()}; }

Name decode_name(wire::Reader& r) {
  const std::uint32_t count = r.u32();
  Name name;
  // Each entry takes at least 12 bytes: never reserve more than the data can hold.
  name.entries.reserve(std::min<std::size_t>(count, r.remaining() / 12));
  for (std::uint32_t i = 0; i < count; ++i) {
    NameEntry entry;
    entry.filename = r.string();
    (void)r.bytes();  // longname
    entry.attrs = decode_attributes(r);
    name.entries.push_back(std::move(entry));
  }
  return name;
}

Reply decode(wire::Reader& r) {
  const std::uint8_t type = r.u8();
  Reply reply;
  if (type == fxp::kVersion) {
    Version v;
    v.version = r.u32();
    while (r.remaining() > 0) {
      std::string name = r.string();
      std::string data = r.string();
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
      s.error_message = r.string();
      s.language_tag = r.string();
      reply.body = std::move(s);
      break;
    }
    case fxp::kHandle: reply.body = Handle{to_vector(r.bytes())}; break;
    case fxp::kData: reply.body = Data{rt::SharedBytes(to_vector(r.bytes()))}; break;
    case fxp::kName: reply.body = decode_name(r); break;
    case fxp::kAttrs: reply.body = Attrs{decode_attributes(r)}; break;
    case fxp::kExtendedReply: reply.body = ExtendedReply{to_vector(r.rest())}; break;
    default: throw Error::unexpected_behavior("unknown packet type " + std::to_string(type));
  }
  return reply;
}

}  // namespace

Reply decode_reply(Bytes payload) {
  try {
    wire::Reader r(payload);
    return decode(r);
  } catch (const wire::Error& e) {
    throw Error::from_wire(e);
  }
}

std::optional<std::uint32_t> peek_reply_id(Bytes payload) {
  if (payload.size() < 5 || payload[0] == fxp::kVersion) return std::nullopt;
  return wire::load_u32(payload.data() + 1);
}

}  // namespace kv::sftp
