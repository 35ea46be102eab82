#ifndef KESTROVIA_TESTS_SUPPORT_SCOPED_REGISTRY_H
#define KESTROVIA_TESTS_SUPPORT_SCOPED_REGISTRY_H

#include "support/temp_dir.h"

#include <optional>
#include <string>

namespace testing_support {

// An empty registry in a temporary folder, made the process's registry by
// pointing KESTROVIA_REGISTRY at it; the old setting comes back when the
// object goes. For code that uses the default root (platform::HiveKey(hive),
// platform::OpenServiceManager(access)); a program started by the test
// inherits the setting too. Not for tests that run threads of their own
// while it changes the environment.
class ScopedRegistry {
public:
    ScopedRegistry();
    ~ScopedRegistry();

    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const std::string& Root() const { return dir_.Path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace testing_support

#endif
