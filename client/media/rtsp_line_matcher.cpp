#include "media/rtsp_line_matcher.h"

#include <cstdint>
#include <utility>
#include <vector>

// The request line runs on a small Pike machine: one pass over the line
// with every alternative of the pattern followed at once, in the order a
// backtracking search would try them, so the first to succeed gives the
// same groups the backtracking search would give. The header line needs no
// machine: its name stops at the colon and its value at the line's last
// carriage return or line feed.

namespace {

enum CharClass : std::uint8_t {
    kUpper,     // [A-Z_]
    kSpace,     // \s
    kRtsp,      // [RTSPrtsp]
    kDigit,     // \d
    kAny,       // .
    kNotSpace,  // [^\s]
    kColon,
    kSlash,
    kQuestion,
    kFive,
    kFour,
    kClassCount
};

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsWord(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSeparator(char c) { return c == '\n' || c == '\r' || c == '\f'; }

bool InClass(std::uint8_t cls, unsigned char c) {
    switch (cls) {
        case kUpper:
            return (c >= 'A' && c <= 'Z') || c == '_';
        case kSpace:
            return IsSpace(c);
        case kRtsp:
            return c == 'R' || c == 'T' || c == 'S' || c == 'P' || c == 'r' || c == 't' || c == 's' || c == 'p';
        case kDigit:
            return c >= '0' && c <= '9';
        case kAny:
            return true;
        case kNotSpace:
            return !IsSpace(c);
        case kColon:
            return c == ':';
        case kSlash:
            return c == '/';
        case kQuestion:
            return c == '?';
        case kFive:
            return c == '5';
        case kFour:
            return c == '4';
        default:
            return false;
    }
}

// "^": the start of the text, or behind a line separator, but not between
// a carriage return and its line feed.
bool AtLineStart(const std::string& s, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const char before = s[at - 1];
    if (!IsSeparator(before)) {
        return false;
    }
    return at == s.size() || !(before == '\r' && s[at] == '\n');
}

enum Op : std::uint8_t { kLineStart, kClass, kSplit, kJmp, kSave, kMatch };

struct Inst {
    Op op;
    std::uint8_t arg;  // class or slot
    int x;             // jump, or the preferred branch of a split
    int y;             // the other branch
};

class Program {
public:
    int Here() const { return static_cast<int>(code_.size()); }
    void Emit(Op op, int arg = 0, int x = 0, int y = 0) {
        code_.push_back(Inst{op, static_cast<std::uint8_t>(arg), x, y});
    }
    void One(CharClass cls) { Emit(kClass, cls); }
    // Greedy: the loop is preferred to leaving it.
    void Star(CharClass cls) {
        const int at = Here();
        Emit(kSplit, 0, at + 1, at + 3);
        One(cls);
        Emit(kJmp, 0, at);
    }
    void Plus(CharClass cls) {
        const int at = Here();
        One(cls);
        Emit(kSplit, 0, at, at + 2);
    }
    // A greedy "?": taking the part is preferred to passing it by.
    int OptionalBegin() {
        const int at = Here();
        Emit(kSplit, 0, at + 1, -1);
        return at;
    }
    void OptionalEnd(int at) { code_[static_cast<std::size_t>(at)].y = Here(); }
    void Save(int slot) { Emit(kSave, slot); }
    const std::vector<Inst>& Code() const { return code_; }

private:
    std::vector<Inst> code_;
};

// Where each group that is kept begins; it ends in the next slot.
enum Slot { kMethod = 0, kPrefix = 2, kPath = 4, kMajor = 6, kMinor = 8, kSlots = 10 };

// The trailing ".*" is left out: it always matches, so it cannot change
// which alternative comes first.
const Program& RequestLineProgram() {
    static const Program program = [] {
        Program p;
        p.Emit(kLineStart);
        p.Save(kMethod);
        p.Plus(kUpper);
        p.Save(kMethod + 1);
        p.Plus(kSpace);
        int at = p.OptionalBegin();
        p.Save(kPrefix);
        p.Star(kRtsp);
        p.One(kColon);
        p.One(kSlash);
        p.One(kSlash);
        for (int i = 0; i < 4; ++i) {
            p.Plus(kDigit);
            p.One(i < 3 ? kAny : kColon);
        }
        p.One(kFive);
        p.One(kFive);
        p.One(kFour);
        p.Save(kPrefix + 1);
        p.OptionalEnd(at);
        at = p.OptionalBegin();
        p.Save(kPath);
        p.One(kSlash);
        p.Star(kNotSpace);
        p.Save(kPath + 1);
        p.OptionalEnd(at);
        at = p.OptionalBegin();
        p.One(kQuestion);
        p.Star(kNotSpace);
        p.OptionalEnd(at);
        p.Star(kSpace);
        p.Star(kRtsp);
        p.One(kSlash);
        p.Save(kMajor);
        p.One(kDigit);
        p.Save(kMajor + 1);
        p.One(kAny);
        p.Save(kMinor);
        p.One(kDigit);
        p.Save(kMinor + 1);
        p.Emit(kMatch);
        return p;
    }();
    return program;
}

using Slots = std::array<int, kSlots>;

struct Thread {
    int pc;
    Slots slots;
};

class PikeMachine {
public:
    PikeMachine(const std::vector<Inst>& code, const std::string& text)
        : code_(code), text_(text), mark_(code.size(), 0) {}

    bool Run(Slots& result) {
        std::vector<Thread> now;
        std::vector<Thread> next;
        bool matched = false;
        Slots empty;
        empty.fill(-1);
        for (std::size_t at = 0;; ++at) {
            const unsigned generation = static_cast<unsigned>(at) + 1;
            if (!matched) {
                // A later start has the lowest priority: every match that
                // starts earlier comes first.
                Add(now, generation, 0, at, empty);
            }
            if (now.empty() && (matched || at >= text_.size())) {
                break;
            }
            next.clear();
            for (const Thread& thread : now) {
                const Inst& inst = code_[static_cast<std::size_t>(thread.pc)];
                if (inst.op == kMatch) {
                    matched = true;
                    result = thread.slots;
                    break;  // what follows has lower priority
                }
                if (at < text_.size() && InClass(inst.arg, static_cast<unsigned char>(text_[at]))) {
                    Slots slots = thread.slots;
                    Add(next, generation + 1, thread.pc + 1, at + 1, slots);
                }
            }
            now.swap(next);
            if (at >= text_.size()) {
                break;
            }
        }
        return matched;
    }

private:
    // Follows the instructions that consume nothing, in priority order; the
    // first thread to reach an instruction at this position owns it.
    void Add(std::vector<Thread>& list, unsigned generation, int pc, std::size_t at, Slots& slots) {
        auto& mark = mark_[static_cast<std::size_t>(pc)];
        if (mark == generation) {
            return;
        }
        mark = generation;
        const Inst& inst = code_[static_cast<std::size_t>(pc)];
        switch (inst.op) {
            case kJmp:
                Add(list, generation, inst.x, at, slots);
                break;
            case kSplit:
                Add(list, generation, inst.x, at, slots);
                Add(list, generation, inst.y, at, slots);
                break;
            case kSave: {
                const int before = slots[inst.arg];
                slots[inst.arg] = static_cast<int>(at);
                Add(list, generation, pc + 1, at, slots);
                slots[inst.arg] = before;
                break;
            }
            case kLineStart:
                if (AtLineStart(text_, at)) {
                    Add(list, generation, pc + 1, at, slots);
                }
                break;
            case kClass:
            case kMatch:
                list.push_back(Thread{pc, slots});
                break;
        }
    }

    const std::vector<Inst>& code_;
    const std::string& text_;
    std::vector<unsigned> mark_;
};

// Whether the pattern matches at all, without its groups: the same machine
// with every thread a bit of one word, so a line that does not match (every
// hostile one) costs a few operations per character.
class MatchFinder {
public:
    explicit MatchFinder(const std::vector<Inst>& code) : code_(code) {
        for (std::size_t pc = 0; pc < code.size() && pc < 64; ++pc) {
            std::uint64_t seen = 0;
            closure_[pc] = Closure(static_cast<int>(pc), seen);
            if (code[pc].op == kClass) {
                for (int c = 0; c < 256; ++c) {
                    if (InClass(code[pc].arg, static_cast<unsigned char>(c))) {
                        takes_[c] |= std::uint64_t{1} << pc;
                    }
                }
            } else if (code[pc].op == kMatch) {
                match_ |= std::uint64_t{1} << pc;
            }
        }
    }

    bool Usable() const { return code_.size() <= 64; }

    bool Matches(const std::string& text) const {
        std::uint64_t now = 0;
        for (std::size_t at = 0;; ++at) {
            if (AtLineStart(text, at)) {
                now |= closure_[1];  // behind the "^" at pc 0
            }
            if ((now & match_) != 0) {
                return true;
            }
            if (at >= text.size()) {
                return false;
            }
            std::uint64_t step = now & takes_[static_cast<unsigned char>(text[at])];
            std::uint64_t next = 0;
            while (step != 0) {
                const int pc = __builtin_ctzll(step);
                step &= step - 1;
                next |= closure_[pc + 1];
            }
            now = next;
        }
    }

private:
    // The instructions that consume or match, reached from `pc` without
    // consuming; the "^" appears only at pc 0 and is handled by the caller.
    std::uint64_t Closure(int pc, std::uint64_t& seen) const {
        if (pc < 0 || static_cast<std::size_t>(pc) >= code_.size() || pc >= 64 ||
            (seen & (std::uint64_t{1} << pc)) != 0) {
            return 0;
        }
        seen |= std::uint64_t{1} << pc;
        const Inst& inst = code_[static_cast<std::size_t>(pc)];
        switch (inst.op) {
            case kJmp:
                return Closure(inst.x, seen);
            case kSplit:
                return Closure(inst.x, seen) | Closure(inst.y, seen);
            case kSave:
                return Closure(pc + 1, seen);
            case kLineStart:
                return 0;
            case kClass:
            case kMatch:
                return std::uint64_t{1} << pc;
        }
        return 0;
    }

    const std::vector<Inst>& code_;
    std::uint64_t closure_[65] = {};
    std::uint64_t takes_[256] = {};
    std::uint64_t match_ = 0;
};

}  // namespace

bool CRtspLineMatcher::MatchRequestLine(const std::string& line, RequestGroups& groups) {
    static const MatchFinder finder(RequestLineProgram().Code());
    if (finder.Usable() && !finder.Matches(line)) {
        return false;
    }
    Slots slots;
    PikeMachine machine(RequestLineProgram().Code(), line);
    if (!machine.Run(slots)) {
        return false;
    }
    groups.fill(Group{});
    const std::pair<std::size_t, std::size_t> kept[] = {{1, kMethod}, {2, kPrefix}, {3, kPath}, {7, kMajor}, {8, kMinor}};
    for (const auto& [group, slot] : kept) {
        const int begin = slots[slot];
        const int end = slots[slot + 1];
        if (begin >= 0 && end >= begin) {
            groups[group] = Group{static_cast<std::size_t>(begin), static_cast<std::size_t>(end), true};
        }
    }
    return true;
}

bool CRtspLineMatcher::MatchHeaderLine(const std::string& line, Group& name, Group& value) {
    // The value's greedy ".*" gives back only what the final [\r\n]+ needs:
    // it ends before the last carriage return or line feed.
    const std::size_t last_end = line.find_last_of("\r\n");
    if (last_end == std::string::npos) {
        return false;
    }
    // Names hold no separator, so the scans from successive line starts
    // never overlap.
    for (std::size_t start = 0; start < line.size(); ++start) {
        if (!AtLineStart(line, start)) {
            continue;
        }
        std::size_t colon = start;
        while (colon < line.size() && (IsWord(static_cast<unsigned char>(line[colon])) || line[colon] == '-')) {
            ++colon;
        }
        if (colon < line.size() && line[colon] == ':' && last_end > colon) {
            name = Group{start, colon, true};
            value = Group{colon + 1, last_end, true};
            return true;
        }
    }
    return false;
}
