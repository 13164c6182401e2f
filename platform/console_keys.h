// The server's console keys: F12 on the terminal and the stop signals end the server's loop.
// When standard input is a terminal it is switched to unbuffered reading without echo and read
// without waiting; F12 arrives as the bytes ESC [ 2 4 ~. SIGINT and SIGTERM set the same stop
// flag, so the server also stops cleanly under a service manager. When standard input is not a
// terminal (closed, a file, /dev/null) it is never read: no spinning on end-of-file, no blocking.
// The terminal is only touched while the process is its foreground job (a server started in the
// background with '&' is not stopped by the system for reading it). The terminal's settings are
// restored by ConsoleKeysStop and, as a safety net, at process exit.
#pragma once
#include <cstdint>

// Installs the signal handlers and, when standard input is a terminal, switches it to raw reading.
void ConsoleKeysStart();

// Reads what the terminal has waiting (never blocks) and yields true once F12 was pressed or a
// stop signal arrived. Stays true from then on.
bool ConsoleQuitRequested();

// Restores the terminal's settings and the default signal handling. Safe to call more than once.
void ConsoleKeysStop();

// Feeds terminal bytes through the F12 recogniser; true when they complete ESC [ 2 4 ~.
// (ConsoleQuitRequested uses it; tests feed it directly.)
bool ConsoleFeedKeys(const uint8_t* bytes, int count);

// Sets the stop flag as a stop signal does.
void ConsoleRequestQuit();

// Test hook: back to the state at program start (no stop requested, recogniser idle).
void ConsoleKeysReset();
