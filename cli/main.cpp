/*
 * Passes the arguments and standard streams to run, whose result becomes the exit status.
 */
#include <unistd.h>

#include <iostream>

#include "CliApp.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return umbraveil::cli::run(args, std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
