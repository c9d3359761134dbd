// The IPC command dispatcher: the table of every command the pages may invoke, with its kind,
// arguments and body, and the rules that read arguments and answer exactly once. The table is
// made at build time from src/app/commands.txt (scripts/commands.py).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "shell/app.hpp"

namespace pixmaron::app {

enum class CommandKind { Sync, Async };

// Argument types of the command table.
enum class ArgType { Text, Uuid, Bool, Int32, Uint32, Float64, Bytes, Record };

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional = false;
  const char* record = nullptr;  // record type name for ArgType::Record
};

using CommandFn = core::CommandResult (*)(core::CommandContext&);

struct CommandSpec {
  const char* name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  bool caller = false;            // the body also reads the calling window
  const char* subsystem = "";     // the subsystem that owns it
  const char* file = "";          // the file of its body, below src/
  bool page = true;               // a page calls it
  CommandFn body = nullptr;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Reads the arguments of `spec` from the invocation in table order. On the first failure the
// error text is returned ("invalid args `key` for command `name`: reason").
std::optional<std::string> check_arguments(const CommandSpec& spec, const json& args,
                                           bool bytes_payload);

// The shell's invoke handler: false (not handled) for a name outside the table.
bool invoke_handler(shell::Invocation& inv);

// Runs a command through the same rules synchronously, for tests (async bodies run inline).
core::CommandResult dispatch_for_test(const std::string& name, const json& args,
                                      const std::string& window_label = "main");
bool has_body(std::string_view name);

}  // namespace pixmaron::app
