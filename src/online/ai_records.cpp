/*
 * Reads JSON into the provider configuration and the chat reply, rejecting wrong types, missing
 * fields and duplicates with a message tied to the offending node. Both inputs become JNode trees
 * first: a reply body through the strict parser, a configuration value through from_json. The
 * reply is then read by nested readers, from choices to message to content, and the first error
 * travels up unchanged. Records may be written as objects or as arrays of their values in field
 * order.
 */
#include "online/ai_records.hpp"

#include "core/command.hpp"

namespace pixmaron::online {

namespace {

Err<std::string> fail(std::string msg, const JNode& at) {
  return err(with_position(std::move(msg), at));
}

// Accepts strings only: null or a number is an error, so a reply whose content is null fails to
// parse instead of giving empty text.
Result<std::string, std::string> read_string(const JNode& n) {
  if (n.kind != JNode::Kind::String) return fail(invalid_type_message(n, "a string"), n);
  return n.text;
}

// A record with one field, written as an object with that key or as an array of its value.
template <class F>
auto read_single_field(const JNode& n, std::string_view record, std::string_view key, F&& read)
    -> decltype(read(n)) {
  const std::string name = "struct " + std::string(record);
  if (n.kind == JNode::Kind::Object) {
    // Holds the reader's whole Result; an empty optional means the key has not been seen yet.
    std::optional<decltype(read(n))> value;
    for (const auto& [k, v] : n.members) {
      // Unknown keys are skipped without looking at their values, so extra fields in a reply do no
      // harm.
      if (k != key) continue;
      // A repeated key is an error placed at the second value; neither value silently wins.
      if (value) return fail("duplicate field `" + std::string(key) + "`", v);
      auto r = read(v);
      if (!r.ok()) return r;
      value.emplace(std::move(r));
    }
    if (!value) return fail("missing field `" + std::string(key) + "`", n);
    return std::move(*value);
  }
  if (n.kind == JNode::Kind::Array) {
    // The array form must have exactly one item: ["Hola"] reads like {"content": "Hola"}, while []
    // and two items are errors.
    if (n.items.empty()) return fail("invalid length 0, expected " + name + " with 1 element", n);
    if (n.items.size() > 1) {
      return fail(
          "invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array",
          n);
    }
    return read(n.items[0]);
  }
  return fail(invalid_type_message(n, name), n);
}

Result<ChatMessageResponse, std::string> read_message(const JNode& n) {
  auto r = read_single_field(n, "ChatMessageResponse", "content", read_string);
  if (!r.ok()) return err(std::move(r).error());
  return ChatMessageResponse{std::move(*r)};
}

Result<ChatChoice, std::string> read_choice(const JNode& n) {
  auto r = read_single_field(n, "ChatChoice", "message", read_message);
  if (!r.ok()) return err(std::move(r).error());
  return ChatChoice{std::move(*r)};
}

// An empty array is a valid, empty list, which the translation code reports as a missing
// translation. One bad choice fails the whole list, even if the first is good.
Result<std::vector<ChatChoice>, std::string> read_choices(const JNode& n) {
  if (n.kind != JNode::Kind::Array) return fail(invalid_type_message(n, "a sequence"), n);
  std::vector<ChatChoice> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) {
    auto c = read_choice(item);
    if (!c.ok()) return err(std::move(c).error());
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

Result<AiProviderConfig, std::string> parse_ai_provider_config(const JNode& n) {
  static const char* kName = "struct AiProviderConfig";
  AiProviderConfig cfg;
  auto read_prompt = [&](const JNode& v) -> Result<std::optional<std::string>, std::string> {
    // Null succeeds with no prompt, the same outcome as leaving the key out of an object.
    if (v.is_null()) return std::optional<std::string>();
    auto s = read_string(v);
    if (!s.ok()) return err(std::move(s).error());
    return std::optional<std::string>(std::move(*s));
  };
  if (n.kind == JNode::Kind::Object) {
    bool seen[4] = {false, false, false, false};
    // The index ties a key to its `seen` flag and its target field, and index 3 is the optional
    // prompt. Reordering these names means changing the code below too.
    static const char* kKeys[4] = {"baseUrl", "apiKey", "model", "systemPrompt"};
    for (const auto& [k, v] : n.members) {
      int idx = -1;
      for (int i = 0; i < 4; i++)
        if (k == kKeys[i]) idx = i;
      if (idx < 0) continue;
      if (seen[idx]) return fail("duplicate field `" + k + "`", v);
      seen[idx] = true;
      if (idx == 3) {
        auto p = read_prompt(v);
        if (!p.ok()) return err(std::move(p).error());
        cfg.system_prompt = std::move(*p);
        continue;
      }
      auto s = read_string(v);
      if (!s.ok()) return err(std::move(s).error());
      (idx == 0 ? cfg.base_url : idx == 1 ? cfg.api_key : cfg.model) = std::move(*s);
    }
    // Only the first three keys are required, and they are checked in this order: {} reports
    // `baseUrl` even though the others are missing as well.
    for (int i = 0; i < 3; i++)
      if (!seen[i]) return fail(std::string("missing field `") + kKeys[i] + "`", n);
    return cfg;
  }
  if (n.kind == JNode::Kind::Array) {
    size_t count = n.items.size();
    // Too many items is reported before any is read, which also keeps `targets` within its three
    // entries. Too few is reported after reading, so [5] complains about the integer and not about
    // the length.
    if (count > 4) {
      return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array",
                  n);
    }
    std::string* targets[3] = {&cfg.base_url, &cfg.api_key, &cfg.model};
    for (size_t i = 0; i < count; i++) {
      if (i == 3) {
        auto p = read_prompt(n.items[i]);
        if (!p.ok()) return err(std::move(p).error());
        cfg.system_prompt = std::move(*p);
        continue;
      }
      auto s = read_string(n.items[i]);
      if (!s.ok()) return err(std::move(s).error());
      *targets[i] = std::move(*s);
    }
    // Unlike the object form, the array form cannot leave the prompt out; it has to be written as
    // null.
    if (count < 4) {
      return fail(
          "invalid length " + std::to_string(count) + ", expected " + kName + " with 4 elements",
          n);
    }
    return cfg;
  }
  return fail(invalid_type_message(n, kName), n);
}

Result<AiProviderConfig, std::string> parse_ai_provider_config(const json& value) {
  return parse_ai_provider_config(from_json(value));
}

// Syntax errors come from the strict parser and shape errors from the readers; both leave as the
// same kind of string.
Result<ChatCompletionResponse, std::string> parse_chat_completion_response(std::string_view body) {
  auto doc = parse_strict_json(body);
  if (!doc.ok()) return err(std::move(doc).error());
  auto r = read_single_field(*doc, "ChatCompletionResponse", "choices", read_choices);
  if (!r.ok()) return err(std::move(r).error());
  return ChatCompletionResponse{std::move(*r)};
}

// Runs the full reader only for its verdict: the parsed configuration is dropped, and no value
// means the argument can be read.
PIXMARON_RECORD_READER("AiProviderConfig", [](const json& v) -> std::optional<std::string> {
  auto r = parse_ai_provider_config(v);
  if (r.ok()) return std::nullopt;
  return r.error();
});

}  // namespace pixmaron::online
