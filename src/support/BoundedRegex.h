#pragma once
// Regular expressions for text from outside (a watched server's answer, a
// message under test, a session's values): PCRE2 (Perl-compatible syntax, on
// Latin-1 bytes) with limits on the work and memory of each search, and an
// optional time budget shared by many searches. A pattern such as "(a|aa)*b"
// against a long run of "a" would otherwise backtrack for ages; here the
// search gives up and says so, and the caller counts it as no match.
//
// std::regex has no such limits and is not used on outside data.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova {

struct RegexLimits {
    uint32_t matchLimit = 1'000'000; // backtracking steps of one search
    uint32_t depthLimit = 10'000;    // nested backtracking of one search
    uint32_t heapLimitKiB = 4 * 1024; // memory of one search
};

// Time that a series of searches may take together. Each search is bounded
// by the limits; the budget stops a series (a search after each chunk of a
// trickling answer, a filter over many records) from adding up.
class RegexBudget {
public:
    explicit RegexBudget(std::chrono::milliseconds total) : left_(total) {}
    bool Spent() const { return left_ <= std::chrono::steady_clock::duration::zero(); }
    void Charge(std::chrono::steady_clock::duration used) { left_ -= used; }

private:
    std::chrono::steady_clock::duration left_;
};

// What the bytes of the pattern and the subjects are.
enum class RegexText {
    // Bytes: a caseless search folds the ASCII letters only.
    Bytes,
    // Latin-1 text: searched as the characters they are, so a caseless
    // search also folds the accented letters ("Ü" and "ü"). "\w", "\d",
    // "\s" and "\b" keep their ASCII meaning; "." and a class take one
    // character, as they took one byte.
    Latin1,
};

enum class RegexOutcome {
    Found,
    NotFound,
    // A limit was reached, the budget is spent or the pattern is not valid:
    // the search could not tell, and the caller counts it as no match.
    Undecided,
};

class BoundedRegex {
public:
    explicit BoundedRegex(std::string_view pattern, bool caseless = false, RegexLimits limits = {},
                          RegexText text = RegexText::Bytes);
    ~BoundedRegex();
    BoundedRegex(const BoundedRegex&) = delete;
    BoundedRegex& operator=(const BoundedRegex&) = delete;

    bool Valid() const;
    // Why the pattern does not compile ("" when it does).
    const std::string& Problem() const { return problem_; }

    // Searches the subject; with a budget, nothing is tried once it is spent
    // and the time taken is charged to it. Safe from several threads.
    RegexOutcome Match(std::string_view subject, RegexBudget* budget = nullptr) const;
    // True only when the pattern is valid and found within the limits.
    bool Search(std::string_view subject, RegexBudget* budget = nullptr) const {
        return Match(subject, budget) == RegexOutcome::Found;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string problem_;
};

} // namespace kestrova
