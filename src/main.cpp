#include "app/services.hpp"
#include "app/startup.hpp"

int main() { return morvelle::run_program(morvelle::program_services()); }
