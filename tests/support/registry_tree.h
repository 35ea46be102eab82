#ifndef KESTROVIA_TESTS_SUPPORT_REGISTRY_TREE_H
#define KESTROVIA_TESTS_SUPPORT_REGISTRY_TREE_H

#include <map>
#include <string>

namespace testing_support {

// Everything under a registry root, read straight from the folder tree: a
// key as "HKEY_CLASSES_ROOT/CLSID/{...}/" mapped to "" and a value file as
// its path mapped to its bytes ("@" for a default value). Two trees compare
// equal when they hold the same keys and values.
std::map<std::string, std::string> RegistryTree(const std::string& root);

// The entries of `tree` under `prefix` (a path as the map spells it).
std::map<std::string, std::string> Subtree(const std::map<std::string, std::string>& tree,
                                           const std::string& prefix);

}  // namespace testing_support

#endif
