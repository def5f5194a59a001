#include "app/services.hpp"
#include "app/startup.hpp"

int main() {
  morvelle::run_program(morvelle::program_services());
  return 0;
}
