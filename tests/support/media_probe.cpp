#include "support/media_probe.h"

#include <cstdlib>
#include <sstream>

namespace testing_support {

MediaProbe MediaProbe::FromFlat(const std::string& text) {
    MediaProbe probe;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        probe.values_[line.substr(0, equals)] = value;
    }
    return probe;
}

std::optional<std::string> MediaProbe::Get(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<double> MediaProbe::GetNumber(const std::string& key) const {
    const std::optional<std::string> text = Get(key);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::size_t MediaProbe::StreamCount() const {
    std::size_t count = 0;
    while (values_.count("streams.stream." + std::to_string(count) + ".index") != 0) {
        ++count;
    }
    return count;
}

std::optional<std::string> MediaProbe::StreamValue(const std::string& codec_type, const std::string& field) const {
    for (std::size_t i = 0; i < StreamCount(); ++i) {
        const std::string prefix = "streams.stream." + std::to_string(i) + ".";
        if (Get(prefix + "codec_type") == codec_type) {
            return Get(prefix + field);
        }
    }
    return std::nullopt;
}

}  // namespace testing_support
