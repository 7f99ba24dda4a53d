#pragma once

// Ctrl+C and the signals that end a program (SIGINT, SIGTERM, SIGHUP; on Windows the
// console's Ctrl+C, Ctrl+Break and close) are taken as a request to stop: the transfer then
// cancels at the far end and restores the port instead of dying at once.
void catch_stop_requests();

// 0 while no stop was asked for; else the exit status it calls for (128 + the signal).
int stop_status();

// The name of what asked to stop ("SIGINT").
const char* stop_name();
