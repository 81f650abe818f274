/*
 * Runs the window application, which ends the process itself.
 */
#include "app/startup.hpp"

int main() { return qs::app::run(); }
