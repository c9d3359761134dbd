/*
 * Reads byte arguments from a command's JSON and keeps a process-wide table of record readers by
 * type name, with one mutex guarding both registration and lookup.
 */
#include "core/command.hpp"

#include <map>
#include <mutex>

namespace pixmaron::core {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, RecordReader, std::less<>> readers;
};
// Created on first use and never freed, so it works in any order of static initialisation and
// during exit.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

std::vector<uint8_t> CommandContext::bytes(std::string_view key) const {
  const auto& a = args.at(key);
  if (a.is_binary()) return a.get_binary();
  std::vector<uint8_t> out;
  out.reserve(a.size());
  for (const auto& e : a) out.push_back(static_cast<uint8_t>(e.get<int>()));
  return out;
}

std::vector<uint8_t> CommandContext::take_bytes(std::string_view key) {
  auto it = args.find(key);
  if (it != args.end() && it->is_binary()) {
    // Moves the buffer out instead of copying it; an empty binary stays under the key, so a second
    // take yields no bytes.
    std::vector<uint8_t> out = std::move(static_cast<std::vector<uint8_t>&>(it->get_binary()));
    *it = json::binary({});
    return out;
  }
  return bytes(key);
}

bool attach_record_reader(std::string_view type_name, RecordReader reader) {
  std::lock_guard lk(registry().mu);
  // A later reader for the same name replaces the earlier one.
  registry().readers[std::string(type_name)] = std::move(reader);
  return true;
}

RecordReader record_reader(std::string_view type_name) {
  std::lock_guard lk(registry().mu);
  auto it = registry().readers.find(type_name);
  // An unknown name yields a default-constructed reader.
  return it == registry().readers.end() ? RecordReader() : it->second;
}

detail::RecordRegistrar::RecordRegistrar(std::string_view type_name, RecordReader reader) {
  attach_record_reader(type_name, std::move(reader));
}

}  // namespace pixmaron::core
