// The host's command handler: hands the five commands of the host to a task.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "framework/command.h"

namespace host {

enum class HostCommand { SaveBegin, SaveChunk, SaveFinish, SaveAbort, DropRead };

// The command whose name equals `name` byte for byte, or none.
std::optional<HostCommand> find_command(std::string_view name);

// Routes a granted call: true when it was handed to one of the host's
// commands (which answers it from a worker), false when the name is not one
// of them; the call is consumed unanswered and the framework rejects it.
bool route_command(fw::Call&& call, std::shared_ptr<fw::SaveDialog> dialog);

}  // namespace host
