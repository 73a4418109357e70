/*
 * Hands the command line to bridge::runProgram and returns its result as the exit code.
 */
#include "bridge_program/BridgeProgram.h"

int main(int argc, char* argv[])
{
    return bridge::runProgram(argc, argv);
}
