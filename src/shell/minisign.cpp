/*
 * Turns minisign key and signature texts into fixed-size values and checks data against them
 * through OpenSSL. Both parsers first try to unwrap a base64 copy of a whole file and then run
 * once more on the decoded text. Their results own copies of the bytes, so the input text may go
 * away afterwards. Verification compares key ids, then checks the signature over the data or its
 * hash, then the one over the trusted comment; the first failure decides the error.
 */
#include "shell/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/base64.hpp"

namespace pixmaron::shell::minisign {

namespace {

// Empty lines are dropped and one trailing carriage return is cut, so "a\r\n\nb" gives "a" and
// "b". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A text that is neither a key file nor a signature file may be the base64 form of one.
std::optional<std::string> unwrap_base64(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 1) return std::nullopt;
  auto bytes = base64_decode(trim(lines[0]));
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  // A bare key line is valid base64 too, but decodes to binary without this prefix, so it is left
  // to the caller's own parsing.
  if (!starts_with(out, kUntrusted)) return std::nullopt;
  return out;
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig,
                    const uint8_t* msg, size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and takes the message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (auto inner = unwrap_base64(text)) return parse_public_key(*inner);
  auto lines = lines_of(text);
  if (!lines.empty() && starts_with(lines[0], kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return err("the public key is not a minisign public key");
  auto raw = base64_decode(trim(lines[0]));
  // The 42 bytes are the 2-letter algorithm, the 8-byte key id and the 32-byte key, hence the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return err("the public key is not a minisign Ed25519 public key");
  PublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  if (auto inner = unwrap_base64(text)) return parse_signature(*inner);
  auto lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err("the signature is not a minisign signature");
  auto raw = base64_decode(trim(lines[1]));
  // Here 74 is 2 + 8 + 64, and the second letter chooses between plain and prehashed.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return err("the signature is not a minisign Ed25519 signature");
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return err("the signature's trusted comment is not signed");
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, s.signature.begin());
  // Only the prefix is cut, with no trimming: these exact bytes are signed, and a lost trailing
  // space would break the global check.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
  if (sig.key_id != key.key_id) return err("the package was signed with another key");
  // Declared outside the branch because msg points into it until the signature has been checked.
  std::vector<uint8_t> digest;
  const uint8_t* msg = data.data();
  size_t len = data.size();
  if (sig.prehashed) {
    digest.resize(64);
    unsigned int out = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &out, EVP_blake2b512(), nullptr) != 1 ||
        out != 64)
      return err("the package could not be hashed");
    msg = digest.data();
    len = digest.size();
  }
  if (!ed25519_verify(key.key, sig.signature.data(), msg, len))
    return err("the signature does not match the package");
  // The trusted comment is signed together with the signature itself.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  // Signature first, then comment: a 10-byte comment makes a 74-byte message. This order ties the
  // comment to this one signature.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature.data(), global.data(), global.size()))
    return err("the signature's trusted comment does not verify");
  return {};
}

}  // namespace pixmaron::shell::minisign
