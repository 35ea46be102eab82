#include "updater/console.h"

#include <iostream>

namespace updater {

void PrintLine(const std::string& text) { std::cout << text << std::endl; }

}  // namespace updater
