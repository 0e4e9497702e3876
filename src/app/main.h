#pragma once
// Start-up: turns the one executable into a command-line tool over the page
// database or into the windowed application.

// The program's main function; returns the process exit code.
int qMain(int argc, char** argv);
