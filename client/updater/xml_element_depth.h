#ifndef KESTROVIA_UPDATER_XML_ELEMENT_DEPTH_H
#define KESTROVIA_UPDATER_XML_ELEMENT_DEPTH_H

#include <cstddef>
#include <string_view>

namespace updater {

// How deep the property-tree XML reader (with the default settings that the
// manifests are read with) would nest elements while it reads `document`:
// 0 without elements, 1 for a lone root element, 2 for a root with children,
// and so on. The reader and its tree recurse once per level, so a document
// nested thousands deep overflows the stack; this count is made without
// recursion and without building anything, by the reader's own rules for
// where a tag, a comment, a CDATA section, a processing instruction, a
// DOCTYPE and an attribute value end, so that such a document can be
// refused before the reader sees it. Where the reader would stop with an
// error, the count stops too (the reader then fails at the same place
// without going deeper). The reader takes the document up to its first NUL,
// and so does the count.
std::size_t XmlElementDepth(std::string_view document);

}  // namespace updater

#endif
