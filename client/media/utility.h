#ifndef KESTROVIA_MEDIA_UTILITY_H
#define KESTROVIA_MEDIA_UTILITY_H

#include <exception>
#include <string>

// Integer <-> decimal text through standard streams. Both directions throw
// ConvertException when the stream fails.
namespace Utility {

class ConvertException : public std::exception {
public:
    const char* what() const noexcept override;
};

// Decimal digits, with a "-" for a negative value.
std::string ToText(int value);
std::string ToText(unsigned int value);

// Leading blanks are skipped and reading stops at the first character that
// cannot continue the number ("12ab" is 12). No number at all, or one that
// does not fit an int, throws.
int FromText(const std::string& text);

} // namespace Utility

#endif
