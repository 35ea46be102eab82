#include "support/registry_tree.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::map<std::string, std::string> RegistryTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) {
        return tree;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = Contents(entry.path().string());
        }
    }
    return tree;
}

std::map<std::string, std::string> Subtree(const std::map<std::string, std::string>& tree,
                                           const std::string& prefix) {
    std::map<std::string, std::string> result;
    for (const auto& [path, value] : tree) {
        if (path.compare(0, prefix.size(), prefix) == 0) {
            result[path] = value;
        }
    }
    return result;
}

}  // namespace testing_support
