/*
 * Parses OpenSSH certificate blobs field by field in wire order and keeps a copy of the whole
 * blob, so the CA signature can later be checked over its exact bytes. A certificate type name is
 * mapped to its plain key type by stripping the -cert-v01 suffix, and from_blob uses that key type
 * to read the certified key's fields. Low-level read failures are rethrown as FormatError.
 */
#include "keys/certificate.hpp"

#include "error/debug.hpp"
#include "keys/detail/read_utf8.hpp"
#include "keys/error.hpp"

namespace kv::keys {
namespace {

constexpr std::string_view kSuffix = "-cert-v01@openssh.com";

// Checks a list of critical options or extensions: UTF-8 names, each with its data.
void check_options(std::span<const std::uint8_t> packed) {
  // Each entry is a UTF-8 name followed by a data string whose contents are not inspected.
  wire::Reader in(packed);
  while (!in.empty()) {
    detail::read_utf8(in);
    in.bytes();
  }
}

}  // namespace

std::optional<Algorithm> Certificate::certified_algorithm(std::string_view name) {
  // A name equal to the suffix alone is rejected, because its base would be empty.
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  std::string_view base = name.substr(0, name.size() - kSuffix.size());
  // The security-key types keep their domain after the suffix is taken off:
  // "sk-ssh-ed25519-cert-v01@openssh.com" certifies "sk-ssh-ed25519@openssh.com".
  if (base == "sk-ssh-ed25519") return Algorithm(Algorithm::Kind::SkEd25519);
  if (base == "sk-ecdsa-sha2-nistp256") return Algorithm(Algorithm::Kind::SkEcdsaP256);
  auto a = parse_algorithm_name(base);
  if (!a || a->kind() == Algorithm::Kind::Other || a->kind() == Algorithm::Kind::RsaSha256 ||
      a->kind() == Algorithm::Kind::RsaSha512 || a->kind() == Algorithm::Kind::SkEcdsaP256 ||
      a->kind() == Algorithm::Kind::SkEd25519) {
    return std::nullopt;
  }
  return a;
}

bool Certificate::is_certificate_algorithm(std::string_view name) { return certified_algorithm(name).has_value(); }

Certificate Certificate::from_blob(std::span<const std::uint8_t> blob, std::string comment) {
  Certificate c;
  c.blob_.assign(blob.begin(), blob.end());
  c.comment_ = std::move(comment);
  try {
    // Reads from the owned copy in c.blob_, so signed_length_ indexes the same bytes that
    // verify_signature later slices.
    wire::Reader in(c.blob_);
    c.algorithm_name_ = std::string(in.text());
    const auto base = certified_algorithm(c.algorithm_name_);
    if (!base) throw FormatError(FormatError::Kind::AlgorithmUnknown);
    in.bytes();  // nonce
    c.key_ = PublicKey(read_key_fields(*base, in));
    c.serial_ = in.u64();
    const std::uint32_t type = in.u32();
    // Only the two CertificateType values are accepted, which keeps the cast below in range.
    if (type != 1 && type != 2) throw FormatError::certificate_field_invalid("Type");
    c.type_ = static_cast<CertificateType>(type);
    c.key_id_ = detail::read_utf8(in);
    // The principals sit inside one string and are read by a nested reader, each as a UTF-8
    // string.
    wire::Reader principals(in.bytes());
    while (!principals.empty()) c.principals_.push_back(detail::read_utf8(principals));
    c.valid_after_ = in.u64();
    c.valid_before_ = in.u64();
    check_options(in.bytes());  // critical options
    check_options(in.bytes());  // extensions
    in.bytes();                 // reserved
    c.ca_key_ = PublicKey::from_blob(in.bytes());
    // Everything before the signature string is the signed data.
    c.signed_length_ = in.position();
    const auto sig = in.bytes();
    c.signature_.assign(sig.begin(), sig.end());
    in.finish();
  } catch (const EncodingError& e) {
    // An EncodingError is wrapped as it is, and a wire::Error is converted into one first.
    throw FormatError(e);
  } catch (const wire::Error& e) {
    throw FormatError(EncodingError::from_wire(e));
  }
  return c;
}

bool Certificate::verify_signature() const {
  return ca_key_.verify(signature_, std::span<const std::uint8_t>(blob_).first(signed_length_));
}

std::string Certificate::debug() const {
  std::vector<std::string> principals;
  // Each principal is quoted, then the quoted principals are joined into a bracketed,
  // comma-separated list.
  for (const auto& p : principals_) principals.push_back(err::quote(p));
  std::string list = "[";
  for (std::size_t i = 0; i < principals.size(); ++i) list += (i ? ", " : "") + principals[i];
  list += "]";
  return err::record("Certificate", std::vector<std::pair<std::string, std::string>>{
                                        {"algorithm", err::quote(algorithm_name_)},
                                        {"key_data", key_data_debug(key_.key_data())},
                                        {"serial", std::to_string(serial_)},
                                        {"cert_type", type_ == CertificateType::User ? "User" : "Host"},
                                        {"key_id", err::quote(key_id_)},
                                        {"valid_principals", list},
                                        {"valid_after", std::to_string(valid_after_)},
                                        {"valid_before", std::to_string(valid_before_)},
                                        {"signature_key", key_data_debug(ca_key_.key_data())},
                                        {"comment", err::quote(comment_)},
                                    });
}

}  // namespace kv::keys
