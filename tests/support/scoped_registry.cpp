#include "support/scoped_registry.h"

#include <cstdlib>

namespace testing_support {

namespace {
constexpr char kVariable[] = "KESTROVIA_REGISTRY";
}

ScopedRegistry::ScopedRegistry() {
    if (const char* old = std::getenv(kVariable)) {
        previous_ = old;
    }
    setenv(kVariable, dir_.Path().c_str(), 1);
}

ScopedRegistry::~ScopedRegistry() {
    if (previous_) {
        setenv(kVariable, previous_->c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

}  // namespace testing_support
