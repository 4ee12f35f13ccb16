// Start-up and shut-down of the editor's screen.
#pragma once

// Sets the terminal type (the environment's when envTerm, option V), loads the configuration,
// starts curses (in monochrome when mono, option M) and creates the panels. 0, or -1 when the
// screen cannot be used (the reason is on the standard error stream, curses ended).
int editor_startup(bool envTerm, bool mono);
// Waits for a key while a message stands, deletes the panels, closes the files and ends curses.
void editor_shutdown();
