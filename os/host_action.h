#pragma once
// The one place for the actions that change the host itself: suspending to
// memory, starting the DHCP client, wiping a settings folder, unmounting a
// medium and rebooting.
//
// On the unit (no HX700_ROOT) each is carried out for real. Under a root
// (HX700_ROOT set) nothing outside the root is touched and no program of the
// host runs: suspend writes "mem" to <root>/sys/power/state, a wipe empties
// the folder inside the root, and every action, carried out or not, is
// appended as one line to <root>/var/run/host_actions.log ("suspend",
// "dhcpcd", "wipe /ufs", "unmount /media/sda1", "reboot").

#include <string>

namespace os {

// "echo mem > /sys/power/state". Returns when the unit has woken again (on a
// host at once). False when the state file could not be written.
bool host_suspend_to_memory();

// "dhcpcd &": the DHCP client started in the background, not waited for.
bool host_start_dhcp_client();

// Removes everything inside the folder `unit_path` (a unit path such as
// "/ufs"), keeping the folder. False when something could not be removed.
bool host_wipe_folder(const char* unit_path);

// Unmounts the medium at `unit_path` ("/media/sda1"). The path is one
// argument of the system call, never a command line.
bool host_unmount(const char* unit_path);

// Reboots the unit. On the unit it does not return when it succeeds; under a
// root it records the request and returns true: the caller ends the program.
bool host_reboot();

// Under a root, the file every action is recorded in ("" on the unit).
std::string host_action_log_path();

} // namespace os
