/*
 * Turns a command's name into a handler and gives both call and handler to fw::run_task.
 * find_command maps the name to an enum value, and route_command picks the handler by that value,
 * so a new command needs an enum value, a table row and a case. An unknown name returns before
 * run_task is reached.
 */
#include "main/router.h"

#include <array>
#include <utility>

#include "save/commands.h"

namespace host {

std::optional<HostCommand> find_command(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, HostCommand>, 5> kTable{{
      {"save_begin", HostCommand::SaveBegin},
      {"save_chunk", HostCommand::SaveChunk},
      {"save_finish", HostCommand::SaveFinish},
      {"save_abort", HostCommand::SaveAbort},
      {"drop_read", HostCommand::DropRead},
  }};
  // string_view equality compares length and every byte: no case folding,
  // trimming or prefix match.
  for (const auto& [n, command] : kTable)
    if (n == name) return command;
  return std::nullopt;
}

bool route_command(fw::Call&& call, std::shared_ptr<fw::SaveDialog> dialog) {
  const std::optional<HostCommand> command = find_command(call.command);
  if (!command) return false;
  fw::Handler handler;
  switch (*command) {
    case HostCommand::SaveBegin:
      // The lambda holds its own share of the dialog, so the dialog lives as long as this handler
      // does.
      handler = [dialog = std::move(dialog)](const std::string& label, const fw::Body& body) {
        return save::save_begin(label, body, *dialog);
      };
      break;
    case HostCommand::SaveChunk: handler = &save::save_chunk; break;
    case HostCommand::SaveFinish: handler = &save::save_finish; break;
    case HostCommand::SaveAbort: handler = &save::save_abort; break;
    case HostCommand::DropRead: handler = &save::drop_read; break;
  }
  fw::run_task(std::move(call), std::move(handler), save::kLostText);
  return true;
}

}  // namespace host
