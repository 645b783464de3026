// Inside the framework: the wait at exit for the engine's helper processes.
#pragma once

namespace fw {

// WebKit's network process writes the profile (local storage: the remembered
// header, logo and theme) up to a second after the page stored it, and only
// lets go once we have let it. A program started again at once would
// otherwise read it empty or stale. Turns the main loop, which must keep
// turning for the helpers to be told to end, until no child process of ours
// runs; bounded, so a hung helper cannot keep the program from ending.
void wait_for_helper_processes();

}  // namespace fw
