#include "kestrovia/startup.h"

int main(int argc, char* argv[]) { return RunKestrovia(argc, argv); }
