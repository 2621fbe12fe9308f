/*
 * Decodes the agent's identities answer and sign response with wire::Reader, turning any
 * wire::Error into a KeyError that carries the encoding error.
 */
#include "agent/answers.hpp"

#include "keys/error.hpp"
#include "wire/reader.hpp"

namespace kv::agent {

std::vector<Identity> parse_identities_answer(const Message& answer) {
  if (answer.type != kIdentitiesAnswer) return {};
  std::vector<Identity> identities;
  try {
    wire::Reader in(answer.contents);
    const std::uint32_t count = in.u32();
    // No reserve(count): the count is the agent's word, the entries must prove it.
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto blob = in.bytes();
      std::string comment(in.text());
      // Only wire::Error is caught below, so any other exception from from_blob leaves this
      // function unchanged.
      identities.push_back(Identity::from_blob(blob, std::move(comment)));
    }
  } catch (const wire::Error& e) {
    throw keys::KeyError(keys::EncodingError::from_wire(e));
  }
  return identities;
}

std::vector<std::uint8_t> parse_sign_response(const Message& answer) {
  // The failure type is tested first, so it gives AgentFailure rather than the general
  // AgentProtocolError.
  if (answer.type == kAgentFailure) throw keys::KeyError(keys::KeyError::Kind::AgentFailure);
  if (answer.type != kSignResponse) throw keys::KeyError(keys::KeyError::Kind::AgentProtocolError);
  try {
    wire::Reader in(answer.contents);
    const auto signature = in.bytes();
    return {signature.begin(), signature.end()};
  } catch (const wire::Error& e) {
    throw keys::KeyError(keys::EncodingError::from_wire(e));
  }
}

}  // namespace kv::agent
