// Verification of minisign signatures (Ed25519), in both forms: the signature over the file
// itself ("Ed") and over its BLAKE2b-512 hash ("ED", prehashed). A signature file also carries a
// trusted comment whose own (global) signature is checked too.
//
// Public keys are read from a minisign public-key file (an untrusted comment line and the key
// line), from the key line alone, or from the base64 text of the whole file. Signatures are read
// from a .minisig file's text or from its base64 text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pixmaron::shell::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Ok when `data` carries a valid signature of `key`; otherwise the reason.
Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

}  // namespace pixmaron::shell::minisign
