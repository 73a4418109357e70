#pragma once

// Entry of glimmerhain-bridge: the command line, the instance listing and the MCP loop over
// standard input and output.

#include "bridge_program/McpServer.h"

namespace bridge
{

/** Runs the program on the process's standard streams; returns its exit code (0 or 2). */
int runProgram(int argc, const char* const* argv);

/** The MCP loop: one JSON-RPC line in, at most one line out, until the input ends or the
    output is gone. */
void serveStdio(McpServer& server, int inputFd, int outputFd);

} // namespace bridge
