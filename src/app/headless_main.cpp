/*
 * Hands over the arguments; run_headless returns only for usage errors and printed tables.
 */
#include "app/headless.hpp"

int main(int argc, char** argv) { return qs::app::run_headless(argc, argv); }
