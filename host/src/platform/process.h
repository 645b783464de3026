// What the program asks about its own process and the computer: its process
// id, its child processes, the GPU render node and the real-time clock.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

std::uint64_t process_id();
// Whether a child process of ours still runs (a zombie has ended; it only
// waits to be reaped), started from any of our threads.
bool child_process_running();
// Whether the computer offers a GPU render node (/dev/dri/renderD*): without
// one, OpenGL runs on a software rasteriser.
bool has_render_node();
// Nanoseconds since 1970-01-01 UTC, counted in units of 100 ns (so always a
// multiple of 100), in unsigned decimal; "0" before 1970.
std::string realtime_ns_text();

}  // namespace platform
