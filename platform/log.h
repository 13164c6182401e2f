// The client log, client_log.txt: one line per entry, written from the main and the audio thread.
// Off until OpenLog; each entry opens, appends to and closes the file, so the log survives a crash.
#pragma once

// Keeps the name, creates the file empty and turns logging on.
void OpenLog(const char* name);

// Formats one entry (printf-style, at most 1023 characters; longer entries are truncated)
// and appends it as one line. Does nothing while logging is off.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "Log disabled", then turns logging off.
void DisableLog();

// Logs "Log enabled" (written only when logging was already on), then turns logging on.
void EnableLog();

// Test hook: back to the state at program start (no file name, logging off).
void ResetLogForTest();
