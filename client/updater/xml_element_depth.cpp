#include "updater/xml_element_depth.h"

#include <algorithm>

namespace updater {

namespace {

// The reader's character classes.
bool IsWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
// Element names (also of closing tags) stop only at these: a name may hold
// quotes, '<' or '=', so a tag cannot be found by looking for quotes alone.
bool IsNameChar(char c) { return c != '\0' && !IsWhitespace(c) && c != '/' && c != '>' && c != '?'; }
// Attribute names may hold quotes too.
bool IsAttributeNameChar(char c) { return IsNameChar(c) && c != '<' && c != '=' && c != '!'; }

class Scan {
public:
    explicit Scan(std::string_view text) : text_(text.substr(0, std::min(text.find('\0'), text.size()))) {}

    std::size_t Depth() {
        // A UTF-8 byte order mark is skipped.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            at_ = 3;
        }
        std::size_t depth = 0;
        std::size_t deepest = 0;
        for (;;) {
            if (depth == 0) {
                // Between top-level nodes only blanks may stand.
                SkipWhile(IsWhitespace);
                if (Peek() != '<') {
                    return deepest;  // the end, or an error
                }
                ++at_;
            } else if (Peek() == '<' && Peek(1) == '/') {
                // A closing tag: its name is not checked against the
                // element's.
                at_ += 2;
                SkipWhile(IsNameChar);
                SkipWhile(IsWhitespace);
                if (Peek() != '>') {
                    return deepest;
                }
                ++at_;
                --depth;
                continue;
            } else if (Peek() == '<') {
                ++at_;
            } else if (Peek() == '\0') {
                return deepest;  // an element left open
            } else {
                // Text runs to the next '<'; entities inside it never
                // reach past one.
                SkipTo("<");
                continue;
            }
            // After '<': what kind of node.
            const Node node = ReadNode();
            if (node == Node::kError) {
                return deepest;
            }
            if (node == Node::kOpened) {
                deepest = std::max(deepest, ++depth);
            } else if (node == Node::kEmptyElement) {
                deepest = std::max(deepest, depth + 1);
            }
        }
    }

private:
    enum class Node { kError, kSkipped, kEmptyElement, kOpened };

    char Peek(std::size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    template <typename Predicate>
    void SkipWhile(Predicate predicate) {
        while (predicate(Peek())) {
            ++at_;
        }
    }
    // Moves onto the next `end`, or behind it; false (at the end of the
    // text) when there is none. The search begins `from` bytes ahead.
    bool SkipTo(std::string_view end, std::size_t from = 0) {
        const std::size_t found = text_.find(end, at_ + from);
        at_ = found == std::string_view::npos ? text_.size() : found;
        return found != std::string_view::npos;
    }
    bool SkipBehind(std::string_view end, std::size_t from) {
        if (!SkipTo(end, from)) {
            return false;
        }
        at_ += end.size();
        return true;
    }
    bool StartsWith(std::string_view word, std::size_t ahead) const {
        return text_.substr(std::min(text_.size(), at_ + ahead), word.size()) == word;
    }

    Node ReadNode() {
        switch (Peek()) {
        case '?':
            // The XML declaration and processing instructions alike run to
            // "?>".
            return SkipBehind("?>", 1) ? Node::kSkipped : Node::kError;
        case '!':
            if (StartsWith("--", 1)) {
                return SkipBehind("-->", 3) ? Node::kSkipped : Node::kError;
            }
            if (StartsWith("[CDATA[", 1)) {
                return SkipBehind("]]>", 8) ? Node::kSkipped : Node::kError;
            }
            if (StartsWith("DOCTYPE", 1) && IsWhitespace(Peek(8))) {
                at_ += 9;
                return SkipDoctype() ? Node::kSkipped : Node::kError;
            }
            // Any other "<!" runs to the next '>'.
            return SkipBehind(">", 1) ? Node::kSkipped : Node::kError;
        default:
            return ReadElementTag();
        }
    }

    // Up to the '>' that is not inside brackets, which nest.
    bool SkipDoctype() {
        while (Peek() != '>') {
            if (Peek() == '\0') {
                return false;
            }
            if (Peek() == '[') {
                ++at_;
                for (int brackets = 1; brackets > 0; ++at_) {
                    if (Peek() == '\0') {
                        return false;
                    }
                    brackets += Peek() == '[' ? 1 : Peek() == ']' ? -1 : 0;
                }
            } else {
                ++at_;
            }
        }
        ++at_;
        return true;
    }

    // The name, the attributes (a quoted value may hold '>' and "/>"), then
    // '>' or "/>".
    Node ReadElementTag() {
        const std::size_t name = at_;
        SkipWhile(IsNameChar);
        if (at_ == name) {
            return Node::kError;
        }
        SkipWhile(IsWhitespace);
        while (IsAttributeNameChar(Peek())) {
            SkipWhile(IsAttributeNameChar);
            SkipWhile(IsWhitespace);
            if (Peek() != '=') {
                return Node::kError;
            }
            ++at_;
            SkipWhile(IsWhitespace);
            const char quote = Peek();
            if (quote != '"' && quote != '\'') {
                return Node::kError;
            }
            if (!SkipBehind(std::string_view(&quote, 1), 1)) {
                return Node::kError;
            }
            SkipWhile(IsWhitespace);
        }
        if (Peek() == '>') {
            ++at_;
            return Node::kOpened;
        }
        if (Peek() == '/' && Peek(1) == '>') {
            at_ += 2;
            return Node::kEmptyElement;
        }
        return Node::kError;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::size_t XmlElementDepth(std::string_view document) { return Scan(document).Depth(); }

}  // namespace updater
