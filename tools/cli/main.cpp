/*
 * Hands the arguments to CommandLine::Run and exits with its result.
 */
#include "cli/CommandLine.h"

int main(int argc, char ** argv) { return Kelstra::Tandrel::Tools::CommandLine::Run(argc, argv); }
