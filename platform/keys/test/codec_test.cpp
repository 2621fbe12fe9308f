// Tests of the small codecs: base64.hpp, algorithm.hpp, error.hpp (with the wire failures it names).
#include "keys/error.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "keys/algorithm.hpp"
#include "keys/base64.hpp"
#include "keys/public_key.hpp"
#include "wire/writer.hpp"

namespace kv::keys {
namespace {

// The key library's names for the wire failures, as its callers see them.
TEST(Wire, FailuresKeepTheKeyLibrarysNames) {
  wire::Writer sk;  // an application that is not UTF-8
  sk.string("sk-ssh-ed25519@openssh.com")
      .string(std::vector<std::uint8_t>(32, 1))
      .string(std::vector<std::uint8_t>{0xC3});
  struct Case {
    std::vector<std::uint8_t> blob;
    const char* failure;
  } cases[] = {
      {{0, 0, 0}, "Encoding(Length)"},                    // the name's length cut
      {{0, 0, 0, 7, 's', 's', 'h'}, "Encoding(Length)"},  // the name cut
      {{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 1}, "Encoding(Length)"},
      {{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 1, 0x80}, "Encoding(MpintEncoding)"},
      {{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 2, 0, 0x7F}, "Encoding(MpintEncoding)"},
      {{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 1, 3, 0, 0, 0, 1, 5, 9, 9},
       "Encoding(TrailingData { remaining: 2 })"},
      {sk.bytes(), "Encoding(CharacterEncoding)"},
  };
  for (const auto& c : cases) {
    try {
      PublicKey::from_blob(c.blob);
      ADD_FAILURE() << c.failure;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.debug(), c.failure);
    }
  }
  EXPECT_EQ(EncodingError::from_wire(wire::Error::overflow()).debug(), "Overflow");
  // A signature's name, read on its own, fails with the encoding error itself.
  try {
    signature_algorithm_name(std::vector<std::uint8_t>{0, 0, 0, 9, 'x'});
    ADD_FAILURE();
  } catch (const EncodingError& e) {
    EXPECT_EQ(e.debug(), "Length");
  }
}

TEST(Base64, RoundTripsAndStrictDecoding) {
  for (std::size_t n = 0; n < 10; ++n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 200);
    EXPECT_EQ(base64_decode(base64_encode(data)).value(), data);
  }
  EXPECT_EQ(base64_encode(test::bytes("foob")), "Zm9vYg==");
  EXPECT_EQ(base64_encode_unpadded(test::bytes("foob")), "Zm9vYg");
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {"Zm9vYg=", "DecodeError { position: 4, kind: Length }"},
      {"Zm9v*g==", "DecodeError { position: 4, kind: Symbol }"},
      {"Zm9vYh==", "DecodeError { position: 5, kind: Trailing }"},
      {"Zm=vYg==", "DecodeError { position: 2, kind: Padding }"},
      {"Zm9vY===", "DecodeError { position: 5, kind: Padding }"},
  };
  for (const auto& c : cases) {
    Base64Failure f;
    EXPECT_FALSE(base64_decode(c.text, &f)) << c.text;
    EXPECT_EQ(f.debug(), c.failure) << c.text;
  }
  EXPECT_EQ(hex_decode("00fFa0").value(), (std::vector<std::uint8_t>{0, 0xFF, 0xA0}));
  EXPECT_FALSE(hex_decode("0g"));
  EXPECT_FALSE(hex_decode("abc"));
}

TEST(Algorithm, NamesTheKeyTypesFilterAccepts) {
  const auto known = known_algorithm_names();
  for (std::size_t i = 0; i < known.size(); ++i) {
    const auto a = parse_algorithm_name(known[i]);
    ASSERT_TRUE(a) << known[i];
    EXPECT_EQ(a->kind(), static_cast<Algorithm::Kind>(i)) << known[i];
    EXPECT_EQ(a->name(), known[i]);
  }
  for (const char* n : {"ssh-ed25519-cert-v01@openssh.com", "a@b", "x-y@example.org"}) {
    const auto a = parse_algorithm_name(n);
    ASSERT_TRUE(a) << n;
    EXPECT_EQ(a->kind(), Algorithm::Kind::Other);
    EXPECT_EQ(a->name(), n);
  }
  for (const char* n : {"", "ssh-ed448", "SSH-RSA", "@b", "a@", "a@b@c", "caf\xc3\xa9@x"}) {
    EXPECT_FALSE(parse_algorithm_name(n)) << n;
  }
}

TEST(KeyErrors, RenderingsAndCaseOrder) {
  EXPECT_EQ(KeyError(KeyError::Kind::CouldNotReadKey).debug(), "CouldNotReadKey");
  EXPECT_EQ(KeyError(KeyError::Kind::AgentFailure).debug(), "AgentFailure");
  EXPECT_EQ(KeyError(KeyError::Kind::Pad).debug(), "Pad(PadError)");
  EXPECT_EQ(KeyError(FormatError(EncodingError::length())).debug(), "SshKey(Encoding(Length))");
  EXPECT_EQ(KeyError(EncodingError::trailing_data(4)).debug(), "SshEncoding(TrailingData { remaining: 4 })");
  EXPECT_EQ(KeyError(err::IoError::os(111)).debug(),
            "IO(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })");
  EXPECT_EQ(KeyError::key_changed(3).debug(), "KeyChanged { line: 3 }");
  EXPECT_EQ(KeyError::unknown_signature_type("x").debug(), "UnknownSignatureType { sig_type: \"x\" }");
  EXPECT_EQ(KeyError::env_var("SSH_AUTH_SOCK").debug(), "EnvVar(\"SSH_AUTH_SOCK\")");
  EXPECT_EQ(FormatError::algorithm_unsupported("blowfish-cbc").debug(),
            "AlgorithmUnsupported { algorithm: \"blowfish-cbc\" }");
  EXPECT_EQ(FormatError(FormatError::Kind::AlgorithmUnknown).debug(), "AlgorithmUnknown");
  EXPECT_EQ(FormatError::io(err::ErrorKind::UnexpectedEof).debug(), "Io(UnexpectedEof)");
  EXPECT_EQ(FormatError(EncodingError::base64("InvalidEncoding")).debug(), "Encoding(Base64(InvalidEncoding))");
  // The case order is part of the contract.
  EXPECT_EQ(static_cast<int>(KeyError::Kind::IO), 15);
  EXPECT_EQ(key_error_name(KeyError::Kind::Utf8), "Utf8");
  EXPECT_EQ(static_cast<int>(KeyError::Kind::Utf8), 29);
  EXPECT_EQ(format_error_name(FormatError::Kind::Version), "Version");
  EXPECT_EQ(static_cast<int>(FormatError::Kind::Version), 19);
}

}  // namespace
}  // namespace kv::keys
