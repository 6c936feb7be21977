/*
 * Hands the command line to run_app and exits with its result.
 */
#include "main/app.hpp"

int main(int argc, char** argv) { return keelgard::main::run_app(argc, argv); }
