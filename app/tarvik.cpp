// The desktop program.
#include "main/startup.h"

int main(int argc, char** argv) { tarvik::app::run_app(argc, argv); }
