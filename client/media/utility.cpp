#include "media/utility.h"

#include <iomanip>
#include <ios>
#include <locale>
#include <sstream>

namespace Utility {

const char* ConvertException::what() const noexcept {
    return "Opps, A convertion exception has occured!\nPlease check your input!\n";
}

namespace {

// The classic locale keeps the digits free of grouping marks whatever global
// locale the program runs under.
template <typename T>
std::string WriteDecimal(T value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(1) << value;
    if (out.fail()) {
        throw ConvertException();
    }
    return out.str();
}

} // namespace

std::string ToText(int value) {
    return WriteDecimal(value);
}

std::string ToText(unsigned int value) {
    return WriteDecimal(value);
}

int FromText(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int value = 0;
    in >> value;
    if (in.fail() || in.bad()) {
        throw ConvertException();
    }
    return value;
}

} // namespace Utility
