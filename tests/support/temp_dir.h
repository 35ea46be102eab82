#ifndef KESTROVIA_TESTS_SUPPORT_TEMP_DIR_H
#define KESTROVIA_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace testing_support {

// A fresh private folder under ${TMPDIR:-/tmp}, removed with everything in it
// when the object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() joined with `name`.
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace testing_support

#endif
